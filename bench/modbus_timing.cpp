// The MODBUS check and scan against the simulator's RS-485 side, timed: a check against
// the wire time of its request and reply plus 30 ms, a scan of 247 silent addresses at
// one speed against the sum of its probes' windows, and (with --full) a full scan of
// 247 addresses x 5 baud rates x 3 parities beside its floor.
#include "bench_table.h"
#include "modbus_scan.h"
#include "rtu_master.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace qv::modbus;
using Clock = std::chrono::steady_clock;

double ms(Micros time)
{
    return double(time.count()) / 1000.0;
}

// The simulator with its RS-485 side, its unit at address 1; its baud rate is set through
// its control socket.
struct Simulator
{
    pid_t pid = -1;
    std::string bus;
    std::string controlPath = "/tmp/qv418k-bench-modbus-control-" + std::to_string(getpid());

    // Sets the unit's baud rate (an index of its list) and waits for the reply.
    void setBaud(int baud)
    {
        const std::vector<int> rates = instrumentBaudRates();
        const auto index = std::find(rates.begin(), rates.end(), baud) - rates.begin();
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, controlPath.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string line = "set baud " + std::to_string(index) + "\n";
            char reply[256];
            if (write(fd, line.data(), line.size()) > 0 && read(fd, reply, sizeof reply) > 0) {
            }
        }
        close(fd);
    }

    Simulator()
    {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            // The simulator ends with the benchmark, however that ends (a closed pipe too).
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], STDOUT_FILENO);
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            const std::string link = "/tmp/qv418k-bench-modbus-" + std::to_string(getppid());
            execl(QV418K_SIM_PATH, QV418K_SIM_PATH, "--modbus-link", link.c_str(), "--control",
                  controlPath.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        std::string text;
        const std::string prefix = "qv418k-sim: modbus link ";
        while (bus.empty()) {
            pollfd entry{out[0], POLLIN, 0};
            char buffer[256];
            if (poll(&entry, 1, 5000) <= 0) {
                break;
            }
            const ssize_t count = read(out[0], buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            text.append(buffer, std::size_t(count));
            if (const auto at = text.find(prefix); at != std::string::npos) {
                const auto end = text.find('\n', at);
                if (end != std::string::npos) {
                    bus = text.substr(at + prefix.size(), end - at - prefix.size());
                }
            }
        }
    }

    ~Simulator()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

void checkRow(Simulator& sim, int baud, int samples)
{
    sim.setBaud(baud);
    const std::string& bus = sim.bus;
    const LineSetting line{baud, Parity::None};
    std::vector<double> times;
    int passed = 0;
    for (int i = 0; i < samples; ++i) {
        const CheckResult result = checkUnit({bus, 1, line});
        passed += result.passed ? 1 : 0;
        times.push_back(ms(result.elapsed));
    }
    const LineTiming wire(line);
    const double floor = ms(wire.wire(8 + 7)) + 30.0;
    const double median = bench::median(times);
    bench::printRow(
        "MODBUS check at " + describe(line) + ", unit answering (ms, median of " +
            std::to_string(samples) + ", " + std::to_string(passed) + " passed)",
        bench::fixed(median, 1), "wire of request + reply + 30 = " + bench::fixed(floor, 1),
        bench::fixed(median / floor, 2) + "x", "<= 1.0x", bench::yesNo(median <= floor));
}

void scanRow(const std::string& bus, const std::vector<LineSetting>& lines, const std::string& what,
             const std::string& target)
{
    ScanRequest request;
    request.port = bus;
    for (int a = 1; a <= 247; ++a) {
        request.addresses.push_back(a);
    }
    request.lines = lines;
    std::atomic<bool> stop{false};
    const ScanResult result = scan(
        request, [](const ScanProgress&, const FoundUnit*) {}, stop);
    const double floor = ms(scanFloor(request));
    // The stricter floor: each probe's request on the wire and the silent interval alone,
    // without the unit's answer time and the first reply character.
    Micros strict{0};
    for (const LineSetting& line : lines) {
        const LineTiming wire(line);
        strict += (wire.wire(8) + wire.silentInterval()) * 247;
    }
    const double took = ms(result.elapsed);
    bench::printRow(what + " (s; " + std::to_string(result.probes) + " probes, " +
                        std::to_string(result.found.size()) + " found)",
                    bench::fixed(took / 1000, 2),
                    "floor " + bench::fixed(floor / 1000, 2) + " (wire + silent interval only: " +
                        bench::fixed(ms(strict) / 1000, 2) + ")",
                    bench::fixed(took / floor, 3) + "x", target,
                    target == "for the record" ? "-" : bench::yesNo(took <= 1.1 * floor));
}

} // namespace

int main(int argc, char** argv)
{
    const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
    Simulator sim;
    if (sim.bus.empty()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    for (int baud : {19200, 9600, 1200}) {
        checkRow(sim, baud, 20);
    }
    sim.setBaud(9600);
    // The unit is at 9600: at 19200 every address is silent, so every probe waits its window.
    scanRow(sim.bus, {{19200, Parity::None}},
            "MODBUS scan, 247 addresses at 19200 8N1, none answering", "<= 1.1x");
    scanRow(sim.bus, {{9600, Parity::None}},
            "MODBUS scan, 247 addresses at 9600 8N1, one answering", "<= 1.1x");
    if (full) {
        scanRow(sim.bus, scanOrder(std::nullopt, instrumentBaudRates(), instrumentParities()),
                "MODBUS scan, 247 addresses x 5 baud rates x 3 parities", "for the record");
    }
    return 0;
}
