// SPDX-License-Identifier: MIT
// The index answers every question as a plain scan of the same words does,
// for any list that the packer writes from sorted words, of up to 8 bytes or
// of every length; and for any bytes
// taken as a packed list, it refuses exactly the lists that the word reader
// finds a fault in or finds out of order, at the same offset.
#include "fuzz_input.h"

#include <algorithm>
#include <iterator>
#include <memory>

namespace {

// The words of a list read through, and where the first word out of order
// begins, if one is.
struct scanned {
    std::vector<std::string> words;
    wl::error err;
};

scanned scan(const std::string& packed)
{
    scanned list;
    wl::words reader(packed);
    std::size_t entry = reader.offset();
    for (const wl::word& w : reader) {
        if (!list.words.empty() && std::string_view(list.words.back()) > w.view()) {
            list.err = {wl::errc::out_of_order, entry};
            return list;
        }
        list.words.emplace_back(w);
        entry = reader.offset();
    }
    list.err = reader.err();
    return list;
}

bool begins_with(std::string_view w, std::string_view p) { return w.substr(0, p.size()) == p; }

void check_answers(const wl::word_index& dict, const std::vector<std::string>& words,
                   const std::vector<std::string>& questions)
{
    FUZZ_CHECK(!dict.err());
    FUZZ_CHECK(dict.size() == words.size());
    std::vector<std::string_view> views(questions.begin(), questions.end());
    std::unique_ptr<bool[]> found(new bool[views.size() + 1]);
    dict.contains(views, std::span<bool>(found.get(), views.size()));
    for (std::size_t i = 0; i < questions.size(); ++i) {
        const std::string& q = questions[i];
        bool present = std::binary_search(words.begin(), words.end(), q);
        FUZZ_CHECK(dict.contains(q) == present);
        FUZZ_CHECK(found[i] == present);
        auto first = std::lower_bound(words.begin(), words.end(), q);
        FUZZ_CHECK(dict.lower_bound(q) == static_cast<std::uint64_t>(first - words.begin()));
        std::vector<std::string> expected;
        for (auto w = first; w != words.end() && begins_with(*w, q); ++w)
            expected.push_back(*w);
        FUZZ_CHECK(dict.count_prefix(q) == expected.size());
        wl::words range = dict.prefix(q);
        FUZZ_CHECK(std::vector<std::string>(range.begin(), range.end()) == expected);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    fuzz_input input = split_input(bytes, size);

    // Any bytes as a packed list.
    scanned raw = scan(input.data);
    wl::word_index raw_index(input.data);
    FUZZ_CHECK(raw_index.err() == raw.err);
    if (!raw.err)
        check_answers(raw_index, raw.words, raw.words);

    // The text's kept words, sorted and packed, of up to 8 bytes and of
    // every length; questions are the text's words of any length, each
    // word's beginnings, and each word one byte up.
    std::vector<std::string> long_words = scan(wl::pack(input.data, nullptr, nullptr, wl::MAX_WORD_LEN)).words;
    std::sort(long_words.begin(), long_words.end());
    std::vector<std::string> words;
    std::copy_if(long_words.begin(), long_words.end(), std::back_inserter(words),
                 [](const std::string& w) { return w.size() <= wl::DEFAULT_MAX_LENGTH; });
    std::string text;
    for (const std::string& w : long_words)
        text += w + '\n';
    std::string sorted = wl::pack(text);
    std::string long_sorted = wl::pack(text, nullptr, nullptr, wl::MAX_WORD_LEN);

    std::vector<std::string> questions = {""};
    std::size_t start = 0;
    for (std::size_t at = 0; at <= input.data.size(); ++at) {
        if (at == input.data.size() || input.data[at] == ' ' || input.data[at] == '\n') {
            questions.push_back(input.data.substr(start, at - start));
            start = at + 1;
        }
    }
    for (const std::string& w : long_words) {
        for (std::size_t len = 1; len < w.size(); ++len)
            questions.push_back(w.substr(0, len));
        std::string up = w;
        up.back() = static_cast<char>(static_cast<unsigned char>(up.back()) + 1);
        questions.push_back(up);
    }
    check_answers(wl::word_index(sorted), words, questions);
    check_answers(wl::word_index(long_sorted), long_words, questions);
    return 0;
}
