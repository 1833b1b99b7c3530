/*
 * Builds the port list from two sources in turn, SetupAPI and then the registry's map of serial
 * devices, into one array with a shared count. The first source fills in product, driver and USB
 * id; the second gives a name alone, so it runs last and skips names already there. Every entry
 * keeps SERIAL as its way. The joined list is sorted by port number at the end.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <devguid.h>
#include <setupapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/port_list.h"

namespace {

// Case is ignored, as Windows does in device names: "com3" counts as a listed "COM3".
bool listed(const ListedPort* ports, int count, const char* name) {
    for (int i = 0; i < count; ++i) {
        if (_stricmp(ports[i].name, name) == 0) return true;
    }
    return false;
}

// "USB\VID_0403&PID_6001&REV_0600" gives "0403:6001".
void usb_id_from(const char* hardware_id, char (&usb_id)[16]) {
    const char* vid = std::strstr(hardware_id, "VID_");
    const char* pid = std::strstr(hardware_id, "PID_");
    if (vid != nullptr && pid != nullptr) {
        std::snprintf(usb_id, sizeof usb_id, "%.4s:%.4s", vid + 4, pid + 4);
    }
}

// The caller must have made sure that count is below MOST_LISTED_PORTS. The entry is cleared
// first, so fields not filled later read as empty text.
ListedPort& add(ListedPort (&ports)[MOST_LISTED_PORTS], int& count, const char* name) {
    ListedPort& port = ports[count++];
    port = ListedPort{};
    std::snprintf(port.name, sizeof port.name, "%s", name);
    port.description = PortDescription{PortWay::SERIAL, PortFallBack::NONE, "", ""};
    return port;
}

// The ports' class in Device Manager, with their friendly names.
void list_setupapi_ports(ListedPort (&ports)[MOST_LISTED_PORTS], int& count) {
    HDEVINFO devices = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device{};
    // SetupAPI refuses the structure unless its size is set beforehand.
    device.cbSize = sizeof device;
    for (DWORD index = 0;
         count < MOST_LISTED_PORTS && SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        char name[LISTED_NAME_BYTES] = "";
        HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        // One byte is held back because registry text may come without its terminating zero; the
        // zeroed array then supplies it.
        DWORD bytes = sizeof name - 1;
        DWORD type = 0;
        const bool named =
            RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                             &bytes) == ERROR_SUCCESS &&
            type == REG_SZ;
        RegCloseKey(key);
        // The class also holds printer ports.
        if (!named || _strnicmp(name, "COM", 3) != 0 || listed(ports, count, name)) continue;
        ListedPort& port = add(ports, count, name);
        // A property the device lacks leaves its field empty, and the port is listed all the same.
        SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                          reinterpret_cast<BYTE*>(port.product),
                                          sizeof port.product - 1, nullptr);
        SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_SERVICE, nullptr,
                                          reinterpret_cast<BYTE*>(port.description.driver),
                                          sizeof port.description.driver - 1, nullptr);
        char hardware_id[LISTED_TEXT_BYTES] = "";
        // The hardware ids come as several strings end to end, each with its own zero, so the
        // search below sees the first one only.
        SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_HARDWAREID, nullptr,
                                          reinterpret_cast<BYTE*>(hardware_id),
                                          sizeof hardware_id - 1, nullptr);
        usb_id_from(hardware_id, port.usb_id);
    }
    SetupDiDestroyDeviceInfoList(devices);
}

// The ports the system has mapped, where Device Manager has none of them (Wine maps its COM ports
// here only).
void list_mapped_ports(ListedPort (&ports)[MOST_LISTED_PORTS], int& count) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return;
    }
    for (DWORD index = 0; count < MOST_LISTED_PORTS; ++index) {
        char value_name[LISTED_TEXT_BYTES];
        // The call overwrites both sizes with the lengths it found, so they are set afresh on each
        // turn.
        DWORD value_chars = sizeof value_name;
        char name[LISTED_NAME_BYTES] = "";
        DWORD bytes = sizeof name - 1;
        DWORD type = 0;
        const LONG result = RegEnumValueA(key, index, value_name, &value_chars, nullptr, &type,
                                          reinterpret_cast<BYTE*>(name), &bytes);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS || type != REG_SZ || listed(ports, count, name)) continue;
        add(ports, count, name);
    }
    RegCloseKey(key);
}

// Compares the digits after "COM": COM10 against COM9 gives 10 - 9 = 1 and sorts after it, where a
// text comparison would put it first.
int by_number(const void* a, const void* b) {
    const char* first = static_cast<const ListedPort*>(a)->name;
    const char* second = static_cast<const ListedPort*>(b)->name;
    return std::atoi(first + 3) - std::atoi(second + 3);
}

}  // namespace

int list_ports(ListedPort (&ports)[MOST_LISTED_PORTS]) {
    int count = 0;
    list_setupapi_ports(ports, count);
    list_mapped_ports(ports, count);
    std::qsort(ports, static_cast<size_t>(count), sizeof ports[0], by_number);
    return count;
}
