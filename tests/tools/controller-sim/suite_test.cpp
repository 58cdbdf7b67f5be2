// A suite's parts that decide what a CI server sees: text made safe for
// XML, and the shards that together run every scenario once.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "suite/JUnitXml.h"
#include "suite/Shard.h"
#include "zel_test/CaseName.h"

namespace {

struct XmlCase {
    std::string name;
    std::string text;
    std::string element;
    std::string attribute;
};

void PrintTo(const XmlCase& sample, std::ostream* out) { *out << sample.name; }

class XmlEscaping : public ::testing::TestWithParam<XmlCase> {};

TEST_P(XmlEscaping, LeavesOnlyWhatXml10Allows) {
    const XmlCase& sample = GetParam();
    EXPECT_EQ(controller_sim::xmlText(sample.text), sample.element);
    EXPECT_EQ(controller_sim::xmlAttribute(sample.text), sample.attribute);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlEscaping,
    ::testing::Values(
        // name, text, as an element, as an attribute
        XmlCase{"markup", "<a href=\"x\">&</a>", "&lt;a href=\"x\"&gt;&amp;&lt;/a&gt;",
                "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
        XmlCase{"line_ends", "one\ttwo\r\nthree", "one\ttwo&#13;\nthree",
                "one&#9;two&#13;&#10;three"},
        XmlCase{"control_characters", std::string("a\0b\x1b[31m\x7f", 9), "a\\x00b\\x1B[31m\x7f",
                "a\\x00b\\x1B[31m\x7f"},
        XmlCase{"utf8_kept", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
                "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
                "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"},
        XmlCase{"not_utf8", "a\xff\xc3(b\xe2\x82", "a\\xFF\\xC3(b\\xE2\\x82",
                "a\\xFF\\xC3(b\\xE2\\x82"},
        XmlCase{"overlong_and_surrogate", "\xc0\xaf\xed\xa0\x80", "\\xC0\\xAF\\xED\\xA0\\x80",
                "\\xC0\\xAF\\xED\\xA0\\x80"},
        XmlCase{"noncharacters", "\xef\xbf\xbe\xef\xbf\xbf", "\\uFFFE\\uFFFF", "\\uFFFE\\uFFFF"}),
    zel_test::CaseName{});

struct ShardCase {
    std::string name;
    std::vector<std::string> scenarios;
    int count;
};

void PrintTo(const ShardCase& sample, std::ostream* out) { *out << sample.name; }

class Shards : public ::testing::TestWithParam<ShardCase> {};

TEST_P(Shards, TogetherRunEveryScenarioOnceWhateverTheOrder) {
    const ShardCase& sample = GetParam();
    std::vector<std::string> reversed(sample.scenarios.rbegin(), sample.scenarios.rend());
    std::vector<std::string> together;
    for (int index = 0; index < sample.count; ++index) {
        const controller_sim::Shard shard{index, sample.count};
        const std::vector<std::string> part =
            controller_sim::scenariosOfShard(sample.scenarios, shard);
        std::vector<std::string> fromReversed = controller_sim::scenariosOfShard(reversed, shard);
        std::reverse(fromReversed.begin(), fromReversed.end());
        EXPECT_EQ(part, fromReversed) << "shard " << index;
        together.insert(together.end(), part.begin(), part.end());
    }
    std::vector<std::string> expected = sample.scenarios;
    std::sort(expected.begin(), expected.end());
    std::sort(together.begin(), together.end());
    EXPECT_EQ(together, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Shards,
                         ::testing::Values(
                             // name, scenarios, shards
                             ShardCase{"more_scenarios_than_shards",
                                       {"e.toml", "a.toml", "d.toml", "b.toml", "c.toml"},
                                       3},
                             ShardCase{"fewer_scenarios_than_shards", {"b.toml", "a.toml"}, 4},
                             ShardCase{"one_shard", {"start-installed", "dir/x.toml"}, 1},
                             ShardCase{"none", {}, 2}),
                         zel_test::CaseName{});

TEST(ShardNamed, TakesKOfNFromOne) {
    const std::optional<controller_sim::Shard> shard = controller_sim::shardNamed("2/3");
    ASSERT_TRUE(shard.has_value());
    EXPECT_EQ(shard->index, 1);
    EXPECT_EQ(shard->count, 3);
    for (const char* wrong : {"0/3", "4/3", "3", "/3", "1/", "a/b", "1/0", "-1/2", "1/3/4"}) {
        EXPECT_FALSE(controller_sim::shardNamed(wrong).has_value()) << wrong;
    }
}

}  // namespace
