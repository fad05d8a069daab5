#!/usr/bin/python3
"""A MODBUS RTU unit that is not ours: a pymodbus RTU server, for the tests of the
check and the scan.

pymodbus serves one pseudo-terminal; a second one is the bus end the master opens. A
bridge between the two stands in for the RS-485 line: it passes the master's bytes on
only while the master's terminal is at the unit's baud rate (a UART at another speed
hears garbage), and the unit's replies always.

    pymodbus_unit.py --address 17 --baud 4800
prints "bus /dev/pts/N" once the unit is up, and runs until SIGTERM or stdin closes.
"""
import argparse
import logging
import os
import pty
import select
import sys
import termios
import threading
import time
import tty

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartSerialServer
from pymodbus.transaction import ModbusRtuFramer

SPEEDS = {1200: termios.B1200, 2400: termios.B2400, 4800: termios.B4800,
          9600: termios.B9600, 19200: termios.B19200}


def raw_pty():
    master, slave = pty.openpty()
    tty.setraw(slave)
    return master, slave, os.ttyname(slave)


def bridge(bus_master, unit_master, baud):
    while True:
        ready, _, _ = select.select([bus_master, unit_master], [], [])
        if bus_master in ready:
            data = os.read(bus_master, 4096)
            speed = termios.tcgetattr(bus_master)[5]
            if speed == SPEEDS[baud]:
                os.write(unit_master, data)
        if unit_master in ready:
            os.write(bus_master, os.read(unit_master, 4096))


def announce_when_open(unit_master, baud, bus_path):
    """Prints the bus once pymodbus has opened its terminal (it sets the speed then, and
    drops what arrived before), so no request of a test is lost."""
    while termios.tcgetattr(unit_master)[5] != SPEEDS[baud]:
        time.sleep(0.01)
    time.sleep(0.2)
    print("bus " + bus_path, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", type=int, required=True)
    parser.add_argument("--baud", type=int, required=True, choices=sorted(SPEEDS))
    parser.add_argument("--no-registers", action="store_true",
                        help="hold registers 1000.. only: a read of register 0 gets exception 2")
    args = parser.parse_args()
    logging.disable(logging.CRITICAL)

    bus_master, _bus_slave, bus_path = raw_pty()
    unit_master, unit_slave, unit_path = raw_pty()
    # A speed no unit has, so the change pymodbus makes when it opens shows.
    attributes = termios.tcgetattr(unit_slave)
    attributes[4] = attributes[5] = termios.B38400
    termios.tcsetattr(unit_slave, termios.TCSANOW, attributes)
    threading.Thread(target=bridge, args=(bus_master, unit_master, args.baud),
                     daemon=True).start()
    # Holding registers 0..10 hold 100 + their number (1000.. with --no-registers).
    first = 1000 if args.no_registers else 0
    store = ModbusSlaveContext(
        hr=ModbusSequentialDataBlock(first, [100 + i for i in range(11)]))
    context = ModbusServerContext(slaves={args.address: store}, single=False)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    threading.Thread(target=announce_when_open, args=(unit_master, args.baud, bus_path),
                     daemon=True).start()
    StartSerialServer(context=context, framer=ModbusRtuFramer, port=unit_path,
                      baudrate=args.baud, timeout=0.005)


if __name__ == "__main__":
    main()
