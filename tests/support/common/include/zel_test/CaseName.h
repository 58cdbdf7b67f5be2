#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>

namespace zel_test {

/// Names a parameterised case after its parameter's `name` member; a
/// parameter made by testing::Combine is named by its parts' names, joined
/// with '_'.
struct CaseName {
    template <typename Param>
    std::string operator()(const testing::TestParamInfo<Param>& param) const {
        return nameOf(param.param);
    }

private:
    template <typename Param>
    static std::string nameOf(const Param& param) {
        return param.name;
    }
    template <typename... Parts>
    static std::string nameOf(const std::tuple<Parts...>& parts) {
        return std::apply(
            [](const auto& first, const auto&... rest) {
                return (nameOf(first) + ... + ("_" + nameOf(rest)));
            },
            parts);
    }
};

}  // namespace zel_test
