#pragma once

// The two matchers every list of expected calls or records uses, for the
// whole run and for one step alike: scope is only which items are offered.
//
// Ordered: each entry holds when an item matching it comes after the item
// that matched the last entry before it that held; an entry that never
// comes does not stop the entries after it.
// Absent: an entry holds when no item matches it; the first item that did
// is kept for the message.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace controller_sim {

/// `Match` is a callable bool(const Pattern&, const Item&).
template <typename Pattern, typename Item, typename Match>
class Ordered {
public:
    Ordered(std::vector<Pattern> expected, Match match)
        : mExpected(std::move(expected)), mMatch(std::move(match)) {}

    /// Only the items that match an entry are kept, as the entries they match.
    void offer(const Item& item) {
        std::vector<std::size_t> matched;
        for (std::size_t i = 0; i < mExpected.size(); ++i) {
            if (mMatch(mExpected[i], item)) {
                matched.push_back(i);
            }
        }
        if (!matched.empty()) {
            mMatches.push_back(std::move(matched));
        }
    }

    /// For each entry, whether it held.
    std::vector<bool> held() const {
        std::vector<bool> held(mExpected.size(), false);
        std::size_t from = 0;
        for (std::size_t i = 0; i < mExpected.size(); ++i) {
            for (std::size_t at = from; at < mMatches.size(); ++at) {
                const std::vector<std::size_t>& matched = mMatches[at];
                if (std::find(matched.begin(), matched.end(), i) != matched.end()) {
                    held[i] = true;
                    from = at + 1;
                    break;
                }
            }
        }
        return held;
    }

    const std::vector<Pattern>& expected() const { return mExpected; }

private:
    std::vector<Pattern> mExpected;
    Match mMatch;
    std::vector<std::vector<std::size_t>> mMatches;
};

template <typename Pattern, typename Item, typename Match>
class Absent {
public:
    Absent(std::vector<Pattern> absent, Match match)
        : mAbsent(std::move(absent)), mMatch(std::move(match)), mFirst(mAbsent.size()) {}

    void offer(const Item& item) {
        for (std::size_t i = 0; i < mAbsent.size(); ++i) {
            if (!mFirst[i] && mMatch(mAbsent[i], item)) {
                mFirst[i] = item;
            }
        }
    }

    const std::vector<Pattern>& absent() const { return mAbsent; }
    /// For each entry, the first item that matched it, if one did.
    const std::vector<std::optional<Item>>& first() const { return mFirst; }

private:
    std::vector<Pattern> mAbsent;
    Match mMatch;
    std::vector<std::optional<Item>> mFirst;
};

}  // namespace controller_sim
