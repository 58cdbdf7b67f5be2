/*
 * Decides whether contract checks are evaluated and counts the guards alive on each thread. The
 * switch is one process-wide atomic, filled from the environment at first use; when
 * setContractChecks is that first use, the environment is still read and its value then replaced.
 * A DbC guard copies the switch into itself when constructed.
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "standin/lang/Control.h"
#include "vorn/lang/DbC.h"

namespace vorn::standin::lang {

namespace {

constexpr const char* kVariable = "VORN_CONTRACT_CHECKS";

// The match is exact and case-sensitive: "ON" is in neither list, so it draws the warning and
// leaves checks on.
bool isOneOf(const char* value, const char* const (&accepted)[3]) {
    for (const char* candidate : accepted) {
        if (std::strcmp(value, candidate) == 0) {
            return true;
        }
    }
    return false;
}

bool contractChecksFromEnvironment() {
    static const char* const kOn[] = {"on", "1", "true"};
    static const char* const kOff[] = {"off", "0", "false"};

    const char* value = std::getenv(kVariable);
    if (value == nullptr || isOneOf(value, kOn)) {
        return true;
    }
    if (isOneOf(value, kOff)) {
        return false;
    }
    const std::string warning = std::string("lang: ignoring ") + kVariable + "=\"" +
                                printable(value) +
                                "\": use \"on\", \"1\" or \"true\" to evaluate contract checks, "
                                "\"off\", \"0\" or \"false\" to skip them; contract checks stay "
                                "on\n";
    std::fputs(warning.c_str(), stderr);
    return true;
}

// Counts guards per thread, so a test can see that every guard it made went away.
thread_local int tLiveGuards = 0;

// The process-wide switch. A function-local static: the environment is read
// once, at first use, and concurrent first uses wait for that one read.
std::atomic<bool>& contractChecksSwitch() {
    static std::atomic<bool> enabled{contractChecksFromEnvironment()};
    return enabled;
}

}  // namespace

std::string printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        // A plain char may be signed: 0xC3 would then be negative and pass for a control
        // character, so UTF-8 text would be escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20U || byte == 0x7FU) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned>(byte));
            shown += code;
        } else {
            shown += c;
        }
    }
    return shown;
}

void setContractChecks(bool enabled) {
    // Relaxed order is enough, as the flag guards no other data.
    contractChecksSwitch().store(enabled, std::memory_order_relaxed);
}

bool contractChecks() { return contractChecksSwitch().load(std::memory_order_relaxed); }

int liveGuards() { return tLiveGuards; }

}  // namespace vorn::standin::lang

namespace vorn::lang {

DbC::DbC() : enabled(standin::lang::contractChecks()) { ++standin::lang::tLiveGuards; }

// The count is per thread, so it balances only when a guard dies on the thread that made it.
DbC::~DbC() { --standin::lang::tLiveGuards; }

}  // namespace vorn::lang
