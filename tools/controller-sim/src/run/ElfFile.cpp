/*
 * Reads a plug-in's ELF structures straight from its descriptor and stops at the first thing that
 * would keep it from being loaded. openPlugin opens the file and passes descriptor and size to
 * inspectOpen, which goes from the identification bytes through the header, program headers and
 * segments to the dynamic symbols, each step relying on what the earlier ones established. Its
 * reads go through Reader, which refuses ranges beyond the size taken at opening. The problems
 * worded here are predicates without a subject ("is cut short: ..."), so a caller puts "the file"
 * or the like in front.
 */
#include "run/ElfFile.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "simulated_controller/Files.h"

namespace controller_sim {

using simulated_controller::OpenedFile;
using simulated_controller::openRegularFile;
using simulated_controller::readFullyAt;

namespace {

#if defined(__x86_64__)
constexpr int kThisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kThisMachine = EM_AARCH64;
#else
#error "controller-sim knows the ELF machine of x86-64 and aarch64 only"
#endif
constexpr unsigned char kThisByteOrder =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
// A table this large in a plug-in is not a table.
constexpr std::uint64_t kMaxTableBytes = std::uint64_t{64} << 20U;

// Serves the messages only; the check in inspectOpen compares the raw number. A machine not listed
// here still shows, as "ELF machine 2" for 2.
std::string machineName(int machine) {
    switch (machine) {
        case EM_X86_64:
            return "x86-64";
        case EM_AARCH64:
            return "aarch64";
        case EM_386:
            return "i386";
        case EM_ARM:
            return "32-bit ARM";
        case EM_RISCV:
            return "RISC-V";
        case EM_PPC64:
            return "ppc64";
        case EM_S390:
            return "s390";
        default:
            return "ELF machine " + std::to_string(machine);
    }
}

// Reads parts of the file by offset. It borrows the descriptor and does not close it, so its maker
// keeps that open meanwhile.
class Reader {
public:
    Reader(int fd, std::uint64_t size) : mFd(fd), mSize(size) {}

    std::uint64_t size() const { return mSize; }
    // Subtracts instead of adding offset and length, whose sum could wrap around for values from a
    // damaged file. With a size of 100, offset 90 allows length 10 but not 11, and offset 100
    // allows only length 0.
    bool within(std::uint64_t offset, std::uint64_t length) const {
        return offset <= mSize && length <= mSize - offset;
    }
    // Reads `length` bytes at `offset`; false when they are not all in the file.
    bool read(std::uint64_t offset, void* to, std::size_t length) const {
        if (!within(offset, length)) {
            return false;
        }
        // A short count is a failure even within mSize, since the file can shrink after its size
        // was taken.
        return readFullyAt(mFd, to, length, offset) == static_cast<ssize_t>(length);
    }
    // The count comes from the file, so it is bounded before resize allocates memory for it.
    // Dividing the limit keeps count * sizeof(T) from overflowing: of 64-byte section headers, at
    // most 1048576 pass.
    template <typename T>
    bool readTable(std::uint64_t offset, std::uint64_t count, std::vector<T>& table) const {
        if (count > kMaxTableBytes / sizeof(T)) {
            return false;
        }
        table.resize(static_cast<std::size_t>(count));
        return read(offset, table.data(), table.size() * sizeof(T));
    }

private:
    int mFd;
    std::uint64_t mSize;
};

std::string hex(const unsigned char* bytes, std::size_t size) {
    std::string text;
    // Two digits and the terminating null: byte 0x0a becomes "0a".
    char pair[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// Returns the first GNU build id in the note segments, or an empty string. A segment that is too
// large or cannot be read is passed over rather than reported, as the id only describes the
// plug-in and does not decide whether it loads.
std::string buildIdOf(const Reader& file, const std::vector<Elf64_Phdr>& segments) {
    for (const Elf64_Phdr& segment : segments) {
        if (segment.p_type != PT_NOTE || segment.p_filesz > kMaxTableBytes) {
            continue;
        }
        std::vector<unsigned char> notes(static_cast<std::size_t>(segment.p_filesz));
        if (!file.read(segment.p_offset, notes.data(), notes.size())) {
            continue;
        }
        std::size_t at = 0;
        while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
            Elf64_Nhdr note{};
            std::memcpy(&note, notes.data() + at, sizeof note);
            const std::size_t name = at + sizeof note;
            // Name and descriptor are each padded to four bytes. For a note at 0 with a 4-byte
            // name and a 20-byte id, the name starts at 12, the descriptor at 16 and the next note
            // at 36.
            const std::size_t descriptor = name + ((note.n_namesz + 3U) & ~std::size_t{3});
            const std::size_t next = descriptor + ((note.n_descsz + 3U) & ~std::size_t{3});
            if (next > notes.size() || next <= at) {
                break;
            }
            // The name's size counts its terminating null, hence 4, and the comparison covers that
            // null too.
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                std::memcmp(notes.data() + name, "GNU", 4) == 0) {
                return hex(notes.data() + descriptor, note.n_descsz);
            }
            at = next;
        }
    }
    return {};
}

// Where the entry point stands in the dynamic symbol table: nullopt when it
// is a defined function, otherwise what it is.
std::optional<std::string> entryPointProblem(const Reader& file, const Elf64_Ehdr& header,
                                             const std::string& entryPoint) {
    // The system's loader does without section headers, but the symbol table is found through them
    // here, so a library stripped of them is refused.
    if (header.e_shoff == 0 || header.e_shentsize != sizeof(Elf64_Shdr)) {
        return std::string("has no section headers, so its dynamic symbol table cannot be read");
    }
    std::vector<Elf64_Shdr> sections;
    if (!file.readTable(header.e_shoff, header.e_shnum, sections)) {
        return std::string("is cut short: its section headers lie beyond its end");
    }
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM || section.sh_entsize != sizeof(Elf64_Sym)) {
            continue;
        }
        // sh_link is the index of the section that holds the symbols' names; it comes from the
        // file, so it is checked before it is used.
        if (section.sh_link >= sections.size()) {
            return std::string("has a dynamic symbol table without its string table");
        }
        const Elf64_Shdr& strings = sections[section.sh_link];
        std::vector<Elf64_Sym> symbols;
        std::vector<char> names;
        if (!file.readTable(section.sh_offset, section.sh_size / sizeof(Elf64_Sym), symbols) ||
            !file.readTable(strings.sh_offset, strings.sh_size, names)) {
            return std::string("is cut short: its dynamic symbol table lies beyond its end");
        }
        for (const Elf64_Sym& symbol : symbols) {
            // The first test keeps the subtraction in the second from wrapping; the second leaves
            // room for the name and its null. A 5-character entry point needs 6 bytes: at st_name
            // 10, a table of 16 bytes is just enough. Comparing the null as well keeps a longer
            // symbol with the same beginning from matching.
            if (symbol.st_name >= names.size() ||
                names.size() - symbol.st_name <= entryPoint.size() ||
                std::memcmp(names.data() + symbol.st_name, entryPoint.c_str(),
                            entryPoint.size() + 1) != 0) {
                continue;
            }
            // An undefined symbol is a reference that another library has to satisfy, so finding
            // the name is not enough. The first symbol of that name settles the answer.
            if (symbol.st_shndx == SHN_UNDEF) {
                return "uses '" + entryPoint + "' but does not define it";
            }
            if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC) {
                return "exports '" + entryPoint +
                       "', but not as a function; a module library defines it as an extern "
                       "\"C\" function";
            }
            return std::nullopt;
        }
    }
    // Also reached when no section is a dynamic symbol table.
    return "does not export '" + entryPoint +
           "'; a module library defines it as an extern \"C\" function with default visibility";
}

ElfInspection inspectOpen(const Reader& file, const std::string& entryPoint) {
    ElfInspection result;
    // Returns a copy of the result as it stands, so what is refused through here has no build id
    // yet. An entry point problem, set at the end, comes together with the id.
    const auto refuse = [&](const std::string& what) {
        result.problem = what;
        return result;
    };
    unsigned char ident[EI_NIDENT] = {};
    if (!file.read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        return refuse("is not an ELF file (a shared library starts with \\x7fELF)");
    }
    // Must come before the header is read as Elf64_Ehdr, since a 32-bit header is laid out
    // differently.
    if (ident[EI_CLASS] != ELFCLASS64) {
        return refuse("is a 32-bit ELF file; this program runs 64-bit " +
                      machineName(kThisMachine) + " plug-ins");
    }
    // The fields read from here on are used as they lie in memory, without swapping bytes, so the
    // order has to match.
    if (ident[EI_DATA] != kThisByteOrder) {
        return refuse("is an ELF file of the other byte order than this program's");
    }
    Elf64_Ehdr header{};
    if (!file.read(0, &header, sizeof header)) {
        return refuse("is cut short: its ELF header is incomplete");
    }
    if (header.e_machine != kThisMachine) {
        return refuse("is built for " + machineName(header.e_machine) + ", this program runs on " +
                      machineName(kThisMachine) + "; use the plug-in of the same build");
    }
    if (header.e_type != ET_DYN) {
        return refuse(header.e_type == ET_EXEC ? "is an executable, not a shared library"
                      : header.e_type == ET_REL
                          ? "is an object file (.o), not a shared library; link it with -shared"
                          : "is not a shared library");
    }
    std::vector<Elf64_Phdr> segments;
    // readTable takes the entries as packed Elf64_Phdr, so with any other entry size the fields
    // would be read from the wrong places.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
        !file.readTable(header.e_phoff, header.e_phnum, segments)) {
        return refuse("is cut short or damaged: its program headers are not within the file (" +
                      std::to_string(file.size()) + " bytes)");
    }
    bool dynamic = false;
    for (const Elf64_Phdr& segment : segments) {
        // The loader maps these segments, and touching a mapped page beyond the file's end raises
        // SIGBUS. In a file cut to 5000 bytes, a segment of 2000 bytes at 4096 is refused as
        // ending at byte 6096. Other kinds of segment are not checked here.
        if ((segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC) &&
            !file.within(segment.p_offset, segment.p_filesz)) {
            return refuse("is cut short: a segment ends at byte " +
                          std::to_string(segment.p_offset + segment.p_filesz) + ", the file has " +
                          std::to_string(file.size()) + "; build or copy the plug-in again");
        }
        dynamic = dynamic || segment.p_type == PT_DYNAMIC;
    }
    if (!dynamic) {
        return refuse("has no dynamic section, so it cannot be loaded as a library");
    }
    result.buildId = buildIdOf(file, segments);
    result.problem = entryPointProblem(file, header, entryPoint);
    return result;
}

}  // namespace

OpenedPlugin openPlugin(const std::string& path, const std::string& entryPoint) {
    OpenedPlugin result;
    OpenedFile opened = openRegularFile(path);
    if (!opened.problem.empty()) {
        result.inspection.problem = opened.problem;
        return result;
    }
    // The Reader only borrows the descriptor. It moves to the result when no problem was found and
    // otherwise stays with the local `opened`.
    result.inspection = inspectOpen(Reader(opened.fd.get(), opened.size), entryPoint);
    if (!result.inspection.problem) {
        result.fd = std::move(opened.fd);
    }
    return result;
}

// Keeps only the findings; a later load by path opens the file anew.
ElfInspection inspectPlugin(const std::string& path, const std::string& entryPoint) {
    return openPlugin(path, entryPoint).inspection;
}

// The path leads to the file only while `fd` is open, so the caller keeps the descriptor until the
// loader is done with it.
std::string descriptorPath(int fd) {
    // By the process's number rather than /proc/self: a debugger reads the
    // libraries' paths for itself, and its own /proc/self/fd/N is some file
    // of its own (a pipe it then waits on forever).
    const std::string byNumber =
        "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
    // The numbered path can be missing, for instance when /proc shows another PID namespace;
    // /proc/self still resolves for this process itself.
    return ::access(byNumber.c_str(), F_OK) == 0 ? byNumber : "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace controller_sim
