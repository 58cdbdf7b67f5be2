#pragma once

// The two matchers every list of expected calls or records uses, for the
// whole run and for one step alike: scope is only which items are offered.
//
// Ordered: each entry holds when an item matching it comes after the item
// that matched the last entry before it that held; an entry that never
// comes does not stop the entries after it. For the message of an entry
// that did not hold, the items nearest to it (its operation, its kind of
// record) are kept as they come: the first and the last of the nearest kind.
// Absent: an entry holds when no item matches it; the first item that did
// is kept for the message.
//
// Every item is offered with the step it came in (0: outside the steps).

#include <algorithm>
#include <climits>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace controller_sim {

/// An item the run offered, and the step it came in.
template <typename Item>
struct Seen {
    Item item;
    int step = 0;
};

/// `Match` is a callable bool(const Pattern&, const Item&); `Near`, a
/// callable int(const Pattern&, const Item&) that says how near an item that
/// does not match comes to the entry (0: not at all; more: nearer).
template <typename Pattern, typename Item, typename Match, typename Near>
class Ordered {
public:
    /// The item nearest to an entry that did not hold; `beforeFrom`: it came
    /// before the entry held before it, where the entry was looked for.
    struct Nearest {
        Seen<Item> seen;
        bool matches = false;
        bool beforeFrom = false;
    };

    Ordered(std::vector<Pattern> expected, Match match, Near near)
        : mExpected(std::move(expected)),
          mMatch(std::move(match)),
          mNear(std::move(near)),
          mNearest(mExpected.size()) {}

    /// Only the items that match an entry are kept, as the entries they
    /// match; the nearest items are kept for each entry's message.
    void offer(const Item& item, int step = 0) {
        std::vector<std::size_t> matched;
        for (std::size_t i = 0; i < mExpected.size(); ++i) {
            const bool matches = mMatch(mExpected[i], item);
            if (matches) {
                matched.push_back(i);
            }
            keepIfNearest(mNearest[i], matches ? kMatches : mNear(mExpected[i], item), item, step);
        }
        if (!matched.empty()) {
            mMatches.push_back(std::move(matched));
        }
    }

    /// For each entry, whether it held.
    std::vector<bool> held() const {
        std::vector<bool> held(mExpected.size(), false);
        for (std::size_t i = 0, from = 0; i < mExpected.size(); ++i) {
            const std::optional<std::size_t> at = heldAt(i, from);
            held[i] = at.has_value();
            from = at ? *at + 1 : from;
        }
        return held;
    }

    /// For each entry that did not hold, the item nearest to it, if any
    /// came: the first of the nearest kind after where the entry was looked
    /// for, else the last before it. Made only when a message needs it.
    std::vector<std::optional<Nearest>> nearest() const {
        std::vector<std::optional<Nearest>> nearest(mExpected.size());
        for (std::size_t i = 0, from = 0; i < mExpected.size(); ++i) {
            const std::optional<std::size_t> at = heldAt(i, from);
            if (at) {
                from = *at + 1;
                continue;
            }
            const Candidates& kept = mNearest[i];
            if (kept.closeness == 0) {
                continue;
            }
            const Candidate& chosen = kept.first->position >= from ? *kept.first : *kept.last;
            nearest[i] = Nearest{chosen.seen, kept.closeness == kMatches, chosen.position < from};
        }
        return nearest;
    }

    const std::vector<Pattern>& expected() const { return mExpected; }

private:
    static constexpr int kMatches = INT_MAX;

    struct Candidate {
        Seen<Item> seen;
        std::size_t position = 0;  // how many matching items came before it
    };
    struct Candidates {
        int closeness = 0;
        std::optional<Candidate> first;
        std::optional<Candidate> last;
    };

    void keepIfNearest(Candidates& kept, int closeness, const Item& item, int step) const {
        if (closeness <= 0 || closeness < kept.closeness) {
            return;
        }
        Candidate candidate{Seen<Item>{item, step}, mMatches.size()};
        if (closeness > kept.closeness) {
            kept.closeness = closeness;
            kept.first = candidate;
        }
        kept.last = std::move(candidate);
    }

    // Where entry `i` held, looked for from the matching item `from` on.
    std::optional<std::size_t> heldAt(std::size_t i, std::size_t from) const {
        for (std::size_t at = from; at < mMatches.size(); ++at) {
            const std::vector<std::size_t>& matched = mMatches[at];
            if (std::find(matched.begin(), matched.end(), i) != matched.end()) {
                return at;
            }
        }
        return std::nullopt;
    }

    std::vector<Pattern> mExpected;
    Match mMatch;
    Near mNear;
    std::vector<std::vector<std::size_t>> mMatches;
    std::vector<Candidates> mNearest;
};

template <typename Pattern, typename Item, typename Match>
class Absent {
public:
    Absent(std::vector<Pattern> absent, Match match)
        : mAbsent(std::move(absent)), mMatch(std::move(match)), mFirst(mAbsent.size()) {}

    void offer(const Item& item, int step = 0) {
        for (std::size_t i = 0; i < mAbsent.size(); ++i) {
            if (!mFirst[i] && mMatch(mAbsent[i], item)) {
                mFirst[i] = Seen<Item>{item, step};
            }
        }
    }

    const std::vector<Pattern>& absent() const { return mAbsent; }
    /// For each entry, the first item that matched it, if one did.
    const std::vector<std::optional<Seen<Item>>>& first() const { return mFirst; }

private:
    std::vector<Pattern> mAbsent;
    Match mMatch;
    std::vector<std::optional<Seen<Item>>> mFirst;
};

}  // namespace controller_sim
