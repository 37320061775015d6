// SPDX-License-Identifier: MIT
// The merge of sorted lists against the plain rules of sets, as Python's
// set and sorted give them: the input's data is cut at each byte 31 into
// lists. The first byte of the data says how they are merged and whether
// each list is the packed words of its text, sorted (so that the merge's
// output is checked word for word), or its bytes as they are (so that the
// merge's fault is checked to be the list's own first one, as a plain
// reading of it finds it). Each list is also split at one first byte
// (wl::split_sorted): sorted lists' parts merged apart give the merge's
// bytes; any other list that reads well splits into the words below the
// byte and the others.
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

// A byte to split the lists at, and where to search each from, as the
// input says: the first byte of a word near a share of the first list (or
// the mode byte itself where there is none), searched from a share of each
// list's bytes, past its end included.
struct split_choice {
    std::uint8_t first;
    std::size_t near_share; // in quarters
};

split_choice choose_split(const std::vector<std::string>& lists, unsigned char mode, std::size_t piece_size)
{
    const std::string& guide = lists.front();
    std::uint8_t first = wl::first_byte_after(
        std::span(reinterpret_cast<const std::uint8_t*>(guide.data()), guide.size()), guide.size() * (mode >> 3) / 32);
    return {first != 0 ? first : mode, piece_size % 6};
}

wl::sorted_split split_at(const std::string& list, const split_choice& choice)
{
    wl::sorted_split split =
        wl::split_sorted(std::span(reinterpret_cast<const std::uint8_t*>(list.data()), list.size()), choice.first,
                         list.size() * choice.near_share / 4);
    FUZZ_CHECK(!split.found || split.at <= list.size());
    return split;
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
        // Split at one first byte, the parts merged apart: the first parts'
        // output, then the second parts', is the whole merge's.
        split_choice choice = choose_split(lists, mode, input.piece_sizes.front());
        std::vector<std::string> below, above;
        for (const std::string& list : lists) {
            wl::sorted_split split = split_at(list, choice);
            FUZZ_CHECK(split.found);
            below.push_back(list.substr(0, split.at));
            above.push_back(list.substr(split.at));
        }
        merge_run low = merge_along(below, how, input.piece_sizes);
        merge_run high = merge_along(above, how, input.piece_sizes);
        FUZZ_CHECK(!low.err && !high.err);
        FUZZ_CHECK(low.packed + high.packed == run.packed);
        for (std::size_t i = 0; i < lists.size(); ++i)
            FUZZ_CHECK(low.words_read[i] + high.words_read[i] == words[i].size());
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
    // Any bytes split, or are refused; a list that reads well in order
    // splits into the words below the byte and the others.
    split_choice choice = choose_split(lists, mode, input.piece_sizes.front());
    for (std::size_t i = 0; i < lists.size(); ++i) {
        wl::sorted_split split = split_at(lists[i], choice);
        if (faults[i])
            continue;
        FUZZ_CHECK(split.found);
        auto above = std::find_if(words[i].begin(), words[i].end(), [&](const std::string& w) {
            return static_cast<unsigned char>(w[0]) >= choice.first;
        });
        FUZZ_CHECK(read_plainly(lists[i].substr(0, split.at)).words ==
                   std::vector<std::string>(words[i].begin(), above));
        FUZZ_CHECK(read_plainly(lists[i].substr(split.at)).words == std::vector<std::string>(above, words[i].end()));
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
