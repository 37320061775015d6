// wl-lookup: tells whether words are in a packed word list.
//
//   wl-lookup <packed list> <word>...
//
// Prints "WORD: yes" or "WORD: no" for each word given, in order. Exit
// status: 0 when every word was found, 2 when some were not, 1 on an error
// (usage, a list that can't be read, a bad entry in the list).
#include <wlpack/wlpack.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_set>

namespace {

// Reads the whole file at path into bytes; false, with errno set, if it can't.
bool read_file(const char* path, std::string& bytes)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    char block[1 << 16];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0)
        bytes.append(block, static_cast<std::size_t>(n));
    int read_errno = errno;
    close(fd);
    errno = read_errno;
    return n == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: wl-lookup <packed list> <word>...\n";
        return 1;
    }
    const char* list_name = argv[1];
    std::string packed;
    if (!read_file(list_name, packed)) {
        std::cerr << "wl-lookup: cannot read " << list_name << ": " << std::strerror(errno) << '\n';
        return 1;
    }

    // Lists need not be sorted, so every word is read once into a set.
    wl::words list(packed);
    std::unordered_set<std::string> known(list.begin(), list.end());
    if (wl::error err = list.err()) {
        std::cerr << "wl-lookup: " << list_name << ": " << wl::error_text(err.kind) << " at byte " << err.offset
                  << '\n';
        return 1;
    }

    bool all_found = true;
    for (int i = 2; i < argc; ++i) {
        bool found = known.contains(argv[i]);
        std::cout << argv[i] << (found ? ": yes\n" : ": no\n");
        all_found = all_found && found;
    }
    return all_found ? 0 : 2;
}
