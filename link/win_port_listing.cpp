// The serial ports Windows reports: the devices of the Ports class that SetupAPI lists,
// with their description, maker and instance ID, and besides those every port named in
// the registry's SERIALCOMM map (ports without a Plug and Play device, and Wine's).
#include "port_listing.h"

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

namespace qv {

namespace {

QString wideText(const wchar_t* text, size_t bytes)
{
    size_t length = bytes / sizeof(wchar_t);
    while (length > 0 && text[length - 1] == L'\0')
        --length;
    return QString::fromWCharArray(text, qsizetype(length));
}

QString deviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property)
{
    wchar_t buffer[512];
    DWORD size = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, nullptr,
                                           reinterpret_cast<BYTE*>(buffer), sizeof buffer, &size))
        return {};
    return wideText(buffer, size);
}

QString registryText(HKEY key, const wchar_t* name)
{
    wchar_t buffer[256];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return wideText(buffer, size);
}

QList<FoundPort> plugAndPlayPorts()
{
    QList<FoundPort> ports;
    HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return ports;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const QString name = registryText(key, L"PortName");
        RegCloseKey(key);
        if (!name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
            continue; // printer ports (LPT1) share the class
        wchar_t instanceId[512];
        QString instance;
        if (SetupDiGetDeviceInstanceIdW(devices, &device, instanceId, DWORD(std::size(instanceId)),
                                        nullptr))
            instance = QString::fromWCharArray(instanceId);
        ports.append(windowsFoundPort(name, deviceProperty(devices, device, SPDRP_DEVICEDESC),
                                      deviceProperty(devices, device, SPDRP_MFG), instance));
    }
    SetupDiDestroyDeviceInfoList(devices);
    return ports;
}

QList<FoundPort> serialCommPorts()
{
    QList<FoundPort> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        DWORD nameLength = DWORD(std::size(valueName));
        wchar_t data[256];
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        FoundPort port;
        port.name = wideText(data, dataSize);
        ports.append(port);
    }
    RegCloseKey(key);
    return ports;
}

} // namespace

QList<FoundPort> systemSerialPorts()
{
    // Plug and Play entries come first, so that the ordering keeps them, with their
    // details, over the bare SERIALCOMM entry of the same port.
    QList<FoundPort> ports = plugAndPlayPorts();
    ports.append(serialCommPorts());
    return orderedPorts(std::move(ports));
}

} // namespace qv
