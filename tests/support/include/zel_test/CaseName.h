#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zel_test {

/// Names a parameterised case after its parameter's `name` member.
struct CaseName {
    template <typename Param>
    std::string operator()(const testing::TestParamInfo<Param>& param) const {
        return param.param.name;
    }
};

}  // namespace zel_test
