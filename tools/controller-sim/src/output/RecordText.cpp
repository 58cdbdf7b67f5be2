#include "output/RecordText.h"

namespace controller_sim {

std::string recordText(const std::string& kind, std::int64_t levelOrNumber,
                       const std::string& component, const std::string& function,
                       const std::string& text) {
    const std::size_t colons = function.rfind("::");
    const std::string shortFunction =
        colons == std::string::npos ? function : function.substr(colons + 2);
    return kind + "/" + std::to_string(levelOrNumber) + " " + component + " " + shortFunction +
           ": " + (text.empty() ? "\"\"" : text);
}

}  // namespace controller_sim
