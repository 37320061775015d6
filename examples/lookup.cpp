// SPDX-License-Identifier: MIT
// wl-lookup: tells whether words are in a packed word list.
//
//   wl-lookup <packed list> <word>...
//
// Prints "WORD: yes" or "WORD: no" for each word given, in order. Exit
// status, as grep's and look's: 0 when every word was found, 1 when some
// were not, 2 on an error (usage, a list that can't be read, a bad entry in
// the list, a list not in bytewise order).
#include <wlpack/wlpack.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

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
        return 2;
    }
    const char* list_name = argv[1];
    std::string packed;
    if (!read_file(list_name, packed)) {
        std::cerr << "wl-lookup: cannot read " << list_name << ": " << std::strerror(errno) << '\n';
        return 2;
    }

    // The index reads the list once and keeps a little of it; the words are
    // then looked up where they lie, all at once.
    wl::word_index dict(packed);
    if (wl::error err = dict.err()) {
        std::cerr << "wl-lookup: " << list_name << ": " << wl::error_text(err.kind) << " at byte " << err.offset;
        if (err.kind == wl::errc::out_of_order)
            std::cerr << " (pack it from a list sorted with LC_ALL=C sort)";
        std::cerr << '\n';
        return 2;
    }
    std::vector<std::string_view> questions(argv + 2, argv + argc);
    std::unique_ptr<bool[]> found(new bool[questions.size()]);
    std::size_t hits = dict.contains(questions, std::span<bool>(found.get(), questions.size()));
    for (std::size_t i = 0; i < questions.size(); ++i)
        std::cout << questions[i] << (found[i] ? ": yes\n" : ": no\n");
    return hits == questions.size() ? 0 : 1;
}
