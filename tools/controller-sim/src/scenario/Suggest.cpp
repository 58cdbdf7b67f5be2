#include "scenario/Suggest.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace controller_sim {
namespace {

char folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Edits (insert, delete, replace, swap of neighbours) that turn `a` into `b`.
std::size_t editDistance(const std::string& a, const std::string& b) {
    const std::size_t columns = b.size() + 1;
    std::vector<std::size_t> distance((a.size() + 1) * columns);
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& {
        return distance[i * columns + j];
    };
    for (std::size_t i = 0; i <= a.size(); ++i) {
        at(i, 0) = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        at(0, j) = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t replace = folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + replace});
            if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) &&
                folded(a[i - 2]) == folded(b[j - 1])) {
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        }
    }
    return at(a.size(), b.size());
}

// Names longer than this are not compared: a typed name is short, and the
// table costs the product of both lengths.
constexpr std::size_t kLongestCompared = 256;

}  // namespace

std::optional<std::string> closestName(const std::string& given,
                                       const std::vector<std::string>& known) {
    if (given.empty() || given.size() > kLongestCompared) {
        return std::nullopt;
    }
    std::optional<std::string> best;
    std::size_t bestDistance = 0;
    for (const std::string& name : known) {
        const std::size_t distance = editDistance(given, name);
        // A slip: one edit in three letters, at least one in a name of three
        // or more; a shorter name only differs in case.
        const std::size_t allowed = name.size() < 3 ? 0 : std::max<std::size_t>(1, name.size() / 3);
        if (distance <= allowed && (!best || distance < bestDistance)) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

std::string didYouMean(const std::string& given, const std::vector<std::string>& known) {
    const std::optional<std::string> name = closestName(given, known);
    return name ? " (did you mean '" + *name + "'?)" : std::string();
}

}  // namespace controller_sim
