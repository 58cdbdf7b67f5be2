/*
 * Translates between OutputFormat and the names on the command line, in both directions and
 * through one table, so a format without a row there has no name to print or to be chosen by.
 */
#include "output/Format.h"

#include "simulated_controller/NamedValues.h"

namespace controller_sim {

using simulated_controller::NamedValue;
using simulated_controller::nameOf;
using simulated_controller::namesOf;
using simulated_controller::valueNamed;

namespace {

constexpr NamedValue<OutputFormat> kOutputFormats[] = {
    {"text", OutputFormat::text},
    {"json", OutputFormat::json},
    {"plantuml", OutputFormat::plantuml},
};

}  // namespace

const char* outputFormatName(OutputFormat format) { return nameOf(kOutputFormats, format); }

const std::vector<std::string>& outputFormatNames() {
    // Built on the first call and kept until exit, so the reference stays valid.
    static const std::vector<std::string> names = namesOf(kOutputFormats);
    return names;
}

std::optional<OutputFormat> outputFormatNamed(const std::string& name) {
    return valueNamed(kOutputFormats, name);
}

}  // namespace controller_sim
