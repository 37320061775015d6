// SPDX-License-Identifier: MIT
// The merge of sorted lists against the plain rules of sets, as Python's
// set and sorted give them: the input's data is cut at each byte 31 into
// lists. The first byte of the data says how they are merged and whether
// each list is the packed words of its text, sorted (so that the merge's
// output is checked word for word), or its bytes as they are (so that the
// merge's fault is checked to be the list's own first one, as a plain
// reading of it finds it).
#include "fuzz_input.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

constexpr char list_separator = 31;

struct merge_run {
    std::string packed;
    wl::error err;
    std::size_t err_list = 0;
    std::vector<std::uint64_t> words_read;
};

// Merges the lists, each handed over along the split.
merge_run merge_along(const std::vector<std::string>& lists, wl::merge_how how, const std::vector<std::size_t>& sizes)
{
    wl::merger merge(lists.size(), how);
    std::vector<std::size_t> at(lists.size());
    std::vector<std::uint8_t> out(wl::MAX_ENTRY_LEN + sizes.front());
    merge_run run;
    for (std::size_t turn = 0;; ++turn) {
        wl::merge_result step = merge.merge(out);
        FUZZ_CHECK(step.size <= out.size());
        run.packed.append(reinterpret_cast<const char*>(out.data()), step.size);
        if (step.state == wl::merge_state::needs_input) {
            std::size_t list = merge.wanted();
            std::size_t n = std::min(sizes[turn % sizes.size()], lists[list].size() - at[list]);
            merge.give(list, std::string_view(lists[list]).substr(at[list], n));
            at[list] += n;
        } else if (step.state != wl::merge_state::out_full) {
            break;
        }
    }
    run.err = merge.err();
    run.err_list = merge.err_list();
    for (std::size_t i = 0; i < lists.size(); ++i)
        run.words_read.push_back(merge.words_read(i));
    return run;
}

// The words of a packed list as a plain reading gives them, and its first
// fault: a bad entry, or a word below the word before it.
struct read_list {
    std::vector<std::string> words;
    wl::error err;
};

read_list read_plainly(const std::string& packed)
{
    read_list result;
    wl::words list(packed);
    std::size_t entry = list.offset();
    for (wl::word w; list.next(w); entry = list.offset()) {
        if (!result.words.empty() && w.view() < result.words.back()) {
            result.err = {wl::errc::out_of_order, entry};
            return result;
        }
        result.words.emplace_back(w.view());
    }
    result.err = list.err();
    return result;
}

std::string reference(const std::vector<std::vector<std::string>>& lists, wl::merge_how how)
{
    std::map<std::string, std::set<std::size_t>> holders;
    std::vector<std::string> all;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        for (const std::string& w : lists[i]) {
            holders[w].insert(i);
            all.push_back(w);
        }
    }
    std::sort(all.begin(), all.end());
    std::string text;
    if (how == wl::merge_how::every_copy) {
        for (const std::string& w : all)
            text += w + '\n';
    }
    for (const auto& [w, in] : holders) {
        bool keep = how == wl::merge_how::union_of ||
                    (how == wl::merge_how::intersection && in.size() == lists.size()) ||
                    (how == wl::merge_how::difference && in.size() == 1 && *in.begin() == 0);
        if (keep)
            text += w + '\n';
    }
    return wl::pack(text, nullptr, nullptr, wl::MAX_WORD_LEN);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    fuzz_input input = split_input(bytes, size);
    if (input.data.empty())
        return 0;
    auto mode = static_cast<unsigned char>(input.data[0]);
    auto how = static_cast<wl::merge_how>(mode % 4);
    bool as_text = (mode & 4) == 0;
    std::vector<std::string> lists;
    for (std::size_t at = 1;;) {
        std::size_t end = std::min(input.data.find(list_separator, at), input.data.size());
        lists.push_back(input.data.substr(at, end - at));
        if (end == input.data.size())
            break;
        at = end + 1;
    }
    if (as_text) {
        std::vector<std::vector<std::string>> words(lists.size());
        for (std::size_t i = 0; i < lists.size(); ++i) {
            words[i] = read_plainly(wl::pack(lists[i], nullptr, nullptr, wl::MAX_WORD_LEN)).words;
            std::sort(words[i].begin(), words[i].end());
            std::string text;
            for (const std::string& w : words[i])
                text += w + '\n';
            lists[i] = wl::pack(text, nullptr, nullptr, wl::MAX_WORD_LEN);
        }
        merge_run run = merge_along(lists, how, input.piece_sizes);
        FUZZ_CHECK(!run.err);
        FUZZ_CHECK(run.packed == reference(words, how));
        for (std::size_t i = 0; i < lists.size(); ++i)
            FUZZ_CHECK(run.words_read[i] == words[i].size());
        return 0;
    }
    std::vector<std::vector<std::string>> words;
    bool any_fault = false;
    std::vector<wl::error> faults;
    for (const std::string& list : lists) {
        read_list read = read_plainly(list);
        words.push_back(read.words);
        faults.push_back(read.err);
        any_fault = any_fault || read.err;
    }
    merge_run run = merge_along(lists, how, input.piece_sizes);
    FUZZ_CHECK(bool(run.err) == any_fault);
    if (run.err) {
        FUZZ_CHECK(run.err_list < lists.size());
        FUZZ_CHECK(run.err == faults[run.err_list]);
    } else {
        FUZZ_CHECK(run.packed == reference(words, how));
    }
    return 0;
}
