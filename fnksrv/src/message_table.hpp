#pragma once
// The program's message table and string table (English), compiled in.
#include <cstdint>

namespace fnk::fnksrv {

inline constexpr const char* kServiceName = "Fennick Service";
// What the installed command line passes after the program: the service name's words.
inline constexpr const char* kServiceNameWords[] = {"Fennick", "Service"};

inline constexpr std::uint32_t MSG_SERVICE_STARTED = 0x40041000;
inline constexpr std::uint32_t MSG_SERVICE_STOPPED = 0x40041001;
inline constexpr std::uint32_t MSG_SERVICE_PAUSED = 0x40041002;
inline constexpr std::uint32_t MSG_SERVICE_RESUMED = 0x40041003;
inline constexpr std::uint32_t MSG_PARAMCHANGE = 0x40041004;
inline constexpr std::uint32_t MSG_NETBINDADD = 0x40041005;
inline constexpr std::uint32_t MSG_NETBINDREMOVE = 0x40041006;
inline constexpr std::uint32_t MSG_NETBINDDISABLE = 0x40041007;
inline constexpr std::uint32_t MSG_NETBINDENABLE = 0x40041008;
// Errors of the Linux service: a place that someone other than root could change.
inline constexpr std::uint32_t MSG_EVENT_REFUSED = 0xC0041009;       // %2 event name, %3 why
inline constexpr std::uint32_t MSG_SERVER_NOT_STARTED = 0xC004100A;  // %2 program, %3 the place
inline constexpr std::uint32_t MSG_NOT_INSTALLED = 0xC004100B;       // %2 the place

// The text of a message id ("%1 started.\r\n"), or nullptr.
const char* MessageText(std::uint32_t id);

// String 101 of the string table: the service's description.
const char* LoadDescriptionString();

}  // namespace fnk::fnksrv
