#include "diagnostics/Diagnostics.h"

#include <array>
#include <cstdarg>
#include <cstdio>

namespace vorn::quorl::zel::diagnostics {

namespace {
constexpr std::size_t kFormatBufferSize = 8192;
}  // namespace

const std::string& malformedMessageText() {
    // Made once, on first use; safe against concurrent first uses.
    static const std::string text =
        "<malformed format string, incorrect number of arguments or msg doesn't fit in buffer>";
    return text;
}

std::string formatMessage(const char* format, ...) {
    // Left uninitialised: vsnprintf writes it, and clearing 8 KiB for every
    // record would cost more than formatting it.
    std::array<char, kFormatBufferSize> buffer;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    va_end(arguments);
    // A negative result (an error) taken as unsigned is above the limit too.
    if (static_cast<unsigned int>(length) > kFormatBufferSize - 1) {
        return malformedMessageText();
    }
    return std::string(buffer.data());
}

void writeTrace(const char* file, int line, const char* function, const std::string& text) {
    // The text goes in as an argument, so the library never takes it as a format.
    const rilk_message message = rilk_trc_msg("%s", text.c_str());
    rilk_trc_log(file, line, function, kComponent, message);
}

void writeServiceMessage(const char* file, int line, const char* function, int messageNumber,
                         const char* text) {
    rilk_sds_log(file, line, function, kComponent, rilk_sds_msg(messageNumber, text));
}

void writeServiceEvent(const char* file, int line, const char* function, int eventNumber,
                       const char* text) {
    rilk_sds_log(file, line, function, kComponent, rilk_sds_event(eventNumber, text));
}

void reportViolation(const char* prefix, const char* expression, const char* file, int line,
                     const char* function) {
    const std::string message = std::string(prefix) + expression;
    lang::Assertion::fatal(kComponent, file, function, line, message.c_str());
}

}  // namespace vorn::quorl::zel::diagnostics
