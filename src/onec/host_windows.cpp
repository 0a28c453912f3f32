/*
 * Answers the host questions through wide-character Windows calls, so text outside the ANSI code
 * page survives until it is narrowed. host_system joins processor name, system version and
 * computer name; a piece that cannot be read becomes an empty string, not an error.
 */
#include "onec/host.h"

#include <cstdlib>
#include <string>

#include <windows.h>

#include <fmt/format.h>

#include "proc/wide_windows.h"

namespace tavrin::onec {

std::optional<std::string> environment_value(const std::string& name) {
  const wchar_t* value = ::_wgetenv(proc::win::widen(name).c_str());
  if (value == nullptr) return std::nullopt;
  return proc::win::narrow(value);
}

std::optional<std::filesystem::path> home_directory() {
  const wchar_t* profile = ::_wgetenv(L"USERPROFILE");
  if (profile == nullptr || *profile == L'\0') return std::nullopt;
  return std::filesystem::path(profile);
}

namespace {

std::string machine_name(WORD architecture) {
  switch (architecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return "AMD64";
    case PROCESSOR_ARCHITECTURE_ARM64: return "ARM64";
    case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
    default: return "";
  }
}

// The system's own version numbers; GetVersionEx lies to programs without a
// manifest, RtlGetVersion does not.
std::string windows_version() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  // ntdll is mapped into every Windows process; this handle takes no reference and needs no
  // release.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return "";
  auto get_version = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  if (get_version == nullptr) return "";
  OSVERSIONINFOW info{};
  // The size must be set before the call, which returns 0 on success.
  info.dwOSVersionInfoSize = sizeof(info);
  if (get_version(&info) != 0) return "";
  return fmt::format("{}.{}.{}", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
}

}  // namespace

HostSystem host_system() {
  SYSTEM_INFO system{};
  ::GetNativeSystemInfo(&system);
  const std::string arch = machine_name(system.wProcessorArchitecture);
  const std::string version = windows_version();
  // Version "10.0.19045" gives release "10", so on AMD64 the platform reads
  // "Windows-10-10.0.19045-AMD64".
  const std::string release = version.empty() ? "" : version.substr(0, version.find('.'));

  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1]{};
  // Goes in as the capacity including the terminator and comes back as the length without it.
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  const std::string hostname = ::GetComputerNameW(name, &size) ? proc::win::narrow(std::wstring(name, size)) : "";
  return HostSystem{
      .platform = fmt::format("Windows-{}-{}-{}", release, version, arch),
      .arch = arch,
      .hostname = hostname,
  };
}

}  // namespace tavrin::onec
