// Serial port list from the device-setup interface, loaded at run time so
// that the program starts where it is missing.
#include "platform/ports.h"

#include <windows.h>
#include <setupapi.h>

namespace tav::platform {
namespace {

// Device interface class of COM ports.
constexpr GUID kComPortClass = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// The five entry points, resolved by name.
struct SetupApi {
  HMODULE module = nullptr;
  decltype(&SetupDiOpenDevRegKey) openDevRegKey = nullptr;
  decltype(&SetupDiGetClassDevsA) getClassDevs = nullptr;
  decltype(&SetupDiGetDeviceRegistryPropertyA) getDeviceRegistryProperty = nullptr;
  decltype(&SetupDiDestroyDeviceInfoList) destroyDeviceInfoList = nullptr;
  decltype(&SetupDiEnumDeviceInfo) enumDeviceInfo = nullptr;

  SetupApi() {
    module = LoadLibraryA("SETUPAPI.DLL");
    if (module == nullptr) return;
    const auto resolve = [this](auto& entry, const char* name) {
      entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(
          reinterpret_cast<void*>(GetProcAddress(module, name)));
      return entry != nullptr;
    };
    if (!resolve(openDevRegKey, "SetupDiOpenDevRegKey") || !resolve(getClassDevs, "SetupDiGetClassDevsA") ||
        !resolve(getDeviceRegistryProperty, "SetupDiGetDeviceRegistryPropertyA") ||
        !resolve(destroyDeviceInfoList, "SetupDiDestroyDeviceInfoList") ||
        !resolve(enumDeviceInfo, "SetupDiEnumDeviceInfo")) {
      FreeLibrary(module);
      module = nullptr;
    }
  }
  ~SetupApi() {
    if (module != nullptr) FreeLibrary(module);
  }
  SetupApi(const SetupApi&) = delete;
  SetupApi& operator=(const SetupApi&) = delete;
};

// A text value of at most 255 bytes; stops at the first NUL, which the
// system does not promise to store.
std::string Text(const BYTE* data, DWORD size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  return text.substr(0, text.find('\0'));
}

// The port name of a device ("PortName" in its hardware key), or empty.
std::string PortName(const SetupApi& api, HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = api.openDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  if (key == nullptr || key == INVALID_HANDLE_VALUE) return {};
  BYTE data[256];
  DWORD type = 0, size = sizeof data;
  std::string name;
  if (RegQueryValueExA(key, "PortName", nullptr, &type, data, &size) == ERROR_SUCCESS && type == REG_SZ)
    name = Text(data, size);
  RegCloseKey(key);
  return name;
}

std::string DeviceDescription(const SetupApi& api, HDEVINFO set, SP_DEVINFO_DATA& device) {
  BYTE data[256];
  DWORD type = 0, size = 0;
  if (!api.getDeviceRegistryProperty(set, &device, SPDRP_DEVICEDESC, &type, data, sizeof data, &size) ||
      type != REG_SZ)
    return {};
  return Text(data, size);
}

} // namespace

// The roots mean nothing here: the list comes from the device-setup interface.
std::vector<SerialPortEntry> ListSerialPorts(const std::string&, const std::string&) { return ListSerialPorts(); }

std::vector<SerialPortEntry> ListSerialPorts() {
  std::vector<SerialPortEntry> ports;
  const SetupApi api;
  if (api.module == nullptr) return ports;
  HDEVINFO set = api.getClassDevs(&kComPortClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return ports;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; api.enumDeviceInfo(set, index, &device); ++index) {
    std::string name = PortName(api, set, device);
    const long n = ComPortNumber(name);
    if (n < 0) continue;
    ports.push_back({std::move(name), DeviceDescription(api, set, device), int(n)});
  }
  api.destroyDeviceInfoList(set);
  return ports;
}

std::string ResolvePortName(const std::string& name) {
  std::string_view s = name;
  if (s.starts_with("\\\\.\\")) s.remove_prefix(4);
  const long n = ComPortNumber(s);
  if (n < 0) return name;
  if (n == 0) return {};
  return "\\\\.\\COM" + std::to_string(n);
}

} // namespace tav::platform
