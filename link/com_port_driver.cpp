/*
 * Looks through the ports present for the one whose registry name matches, and hands its service
 * name and device instance ID to windows_driver. With no match, or no device list, both go as
 * empty strings.
 */
#include <windows.h>
// After windows.h, which the SetupAPI headers need.
#include <devguid.h>
#include <initguid.h>
#include <setupapi.h>
#include <string.h>

#include "link/windows_driver.h"

namespace {

constexpr int PROPERTY_BYTES = 512;

bool port_name_is(HDEVINFO set, SP_DEVINFO_DATA& device, const char* port_name) {
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return false;
    char name[PROPERTY_BYTES] = {};
    DWORD type = 0;
    // A registry string may come without its final zero; leaving the buffer's last byte out of the
    // size keeps that byte zero, so the comparison stays inside the buffer.
    DWORD bytes = sizeof name - 1;
    const bool read = RegQueryValueExA(key, "PortName", nullptr, &type,
                                       reinterpret_cast<BYTE*>(name), &bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
    // Case is ignored, so "com3" finds "COM3".
    return read && type == REG_SZ && _stricmp(name, port_name) == 0;
}

}  // namespace

WindowsDriver com_port_driver(const char* port_name) {
    char service[PROPERTY_BYTES] = {};
    char instance_id[PROPERTY_BYTES] = {};
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA device{};
        // SetupAPI requires this size before the first enumeration, which fails without it.
        device.cbSize = sizeof device;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
            if (!port_name_is(set, device, port_name)) continue;
            if (!SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_SERVICE, nullptr,
                                                   reinterpret_cast<BYTE*>(service),
                                                   sizeof service - 1, nullptr)) {
                // A failed query leaves just this string empty; the instance ID is still asked
                // for.
                service[0] = '\0';
            }
            if (!SetupDiGetDeviceInstanceIdA(set, &device, instance_id, sizeof instance_id - 1,
                                             nullptr)) {
                instance_id[0] = '\0';
            }
            break;
        }
        SetupDiDestroyDeviceInfoList(set);
    }
    return windows_driver(service, instance_id);
}
