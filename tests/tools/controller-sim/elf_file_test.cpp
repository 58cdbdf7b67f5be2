// The plug-in check before dlopen: the real plug-in passes with its build
// id; a copy damaged in one field of its headers is refused with what it is.

#include <elf.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run/ElfFile.h"
#include "vorn/iface/lumo/EntryPoint.h"
#include "zel_test/CaseName.h"

namespace {

using controller_sim::ElfInspection;
using controller_sim::inspectPlugin;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

constexpr const char* kEntryPoint = vorn::iface::lumo::kEntryPointName;

// Reads the real plug-in afresh for each case, so one case's damage cannot carry over into the
// next.
std::vector<char> pluginBytes() {
    std::ifstream file(CONTROLLER_SIM_PLUGIN, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Overwrites one field in place, in the machine's own byte order. T is named by the caller because
// it sets the width: ET_EXEC is an int, and writing it as one would spill from the two-byte e_type
// into the field behind it. Nothing checks the offset here, so the field must lie within the
// bytes.
template <typename T>
void store(std::vector<char>& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

struct Damage {
    const char* name;
    // A plain function pointer, which the table's lambdas convert to because they capture nothing.
    // It may resize the bytes as well as change them.
    void (*apply)(std::vector<char>& bytes);
    const char* problem;
};

void PrintTo(const Damage& sample, std::ostream* out) { *out << sample.name; }

class DamagedPlugin : public ::testing::TestWithParam<Damage> {
protected:
    void TearDown() override {
        // TearDown also runs after a failed ASSERT, so the file does not stay behind. The
        // error_code overload keeps a failed removal from throwing.
        std::error_code ignored;
        std::filesystem::remove(mPath, ignored);
    }
    // The parameter is already set when the fixture is constructed. The case name in the path
    // keeps cases that run side by side from overwriting each other's file.
    std::string mPath = ::testing::TempDir() + "controller-sim-damaged-" + GetParam().name + ".so";
};

TEST_P(DamagedPlugin, IsRefusedWithWhatItIs) {
    std::vector<char> bytes = pluginBytes();
    // The damage writes into the ELF header without checks of its own, so the bytes must hold at
    // least a whole header.
    ASSERT_GT(bytes.size(), sizeof(Elf64_Ehdr));
    GetParam().apply(bytes);
    // The stream is a temporary that closes at the end of this statement, so the whole file is
    // written before inspectPlugin opens it.
    std::ofstream(mPath, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    const ElfInspection result = inspectPlugin(mPath, kEntryPoint);

    ASSERT_TRUE(result.problem.has_value()) << "a damaged plug-in would be handed to dlopen";
    // The wording separates cases that look alike. A file cut to its bare header still identifies
    // itself as ELF and is "cut short", while an empty one has no identification and "is not an
    // ELF file". Setting e_phoff to the file's size points just past the last byte, the smallest
    // offset that lies outside.
    EXPECT_THAT(*result.problem, HasSubstr(GetParam().problem));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, DamagedPlugin, ::testing::Values(
    //     name                       damage                                                                                         problem
    Damage{"not_elf",                 [](std::vector<char>& b) { b[0] = 'X'; },                                                      "is not an ELF file"},
    Damage{"elf_32_bit",              [](std::vector<char>& b) { b[EI_CLASS] = ELFCLASS32; },                                       "is a 32-bit ELF file"},
    Damage{"other_byte_order",        [](std::vector<char>& b) { b[EI_DATA] = ELFDATA2MSB; },                                       "of the other byte order"},
    Damage{"executable",              [](std::vector<char>& b) { store<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_type), ET_EXEC); },    "is an executable, not a shared library"},
    Damage{"object_file",             [](std::vector<char>& b) { store<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_type), ET_REL); },     "is an object file (.o)"},
    Damage{"program_headers_outside", [](std::vector<char>& b) { store<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_phoff), b.size()); },   "its program headers are not within the file"},
    Damage{"cut_in_half",             [](std::vector<char>& b) { b.resize(b.size() / 2); },                                          "is cut short"},
    Damage{"header_only",             [](std::vector<char>& b) { b.resize(sizeof(Elf64_Ehdr)); },                                    "is cut short"},
    Damage{"empty",                   [](std::vector<char>& b) { b.clear(); },                                                       "is not an ELF file"}),
    zel_test::CaseName{});
// clang-format on

TEST(ElfFile, AcceptsThePluginAndReadsItsBuildId) {
    const ElfInspection result = inspectPlugin(CONTROLLER_SIM_PLUGIN, kEntryPoint);

    // The problem is dereferenced only when the expectation fails, which is when there is one.
    EXPECT_FALSE(result.problem.has_value()) << *result.problem;
    // The pattern has to match the whole text: 40 lowercase hex digits, which are 20 bytes.
    EXPECT_THAT(result.buildId, MatchesRegex("[0-9a-f]{40}"));
}

TEST(ElfFile, RefusesAPluginWithoutTheEntryPoint) {
    // The file is intact and only the requested name differs, so the refusal can come only from
    // the search for the export.
    const ElfInspection result = inspectPlugin(CONTROLLER_SIM_PLUGIN, "GetOtherModule");

    ASSERT_TRUE(result.problem.has_value());
    EXPECT_THAT(*result.problem, HasSubstr("does not export 'GetOtherModule'"));
}

}  // namespace
