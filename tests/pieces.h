// SPDX-License-Identifier: MIT
// Packing and unpacking a buffer handed over in pieces, as the programs hand
// over what they read: shared by the tests and the fuzzers, which check what
// comes out against the same buffer taken whole.
#pragma once

#include <wlpack/wlpack.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline std::span<const std::uint8_t> bytes_of(std::string_view s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct packed_pieces {
    std::string packed;
    wl::pack_counts counts;
    bool within_bounds = true; // every piece wrote no more than its bound, without a fault
};

// Packs text handed to one packer of words of up to max_length bytes in
// pieces whose sizes are taken from piece_sizes in turn, over and over.
inline packed_pieces pack_in_pieces(std::string_view text, const std::vector<std::size_t>& piece_sizes,
                                    std::size_t max_length = wl::DEFAULT_MAX_LENGTH)
{
    packed_pieces result;
    wl::packer text_packer(max_length);
    std::vector<std::uint8_t> out;
    std::size_t turn = 0;
    for (std::size_t at = 0; at < text.size(); ++turn) {
        std::size_t n = std::min(piece_sizes[turn % piece_sizes.size()], text.size() - at);
        out.resize(wl::pack_bound(n));
        wl::result piece = text_packer.pack(bytes_of(text.substr(at, n)), out);
        result.within_bounds = result.within_bounds && !piece.err && piece.size <= out.size();
        result.packed.append(reinterpret_cast<const char*>(out.data()), piece.size);
        at += n;
    }
    out.resize(wl::MAX_ENTRY_LEN);
    wl::result last = text_packer.finish(out);
    result.within_bounds = result.within_bounds && !last.err;
    result.packed.append(reinterpret_cast<const char*>(out.data()), last.size);
    result.counts = text_packer.counts();
    return result;
}

struct unpacked_pieces {
    std::string lines;
    wl::error err;
    std::size_t truncated = 0; // the bytes of a cut-off last entry
    bool within_bounds = true; // every piece wrote no more than its bound
};

// Unpacks packed handed to one unpacker in pieces whose sizes are taken from
// piece_sizes in turn, over and over, up to the first fault.
inline unpacked_pieces unpack_in_pieces(std::string_view packed, const std::vector<std::size_t>& piece_sizes)
{
    unpacked_pieces result;
    wl::unpacker list;
    std::vector<std::uint8_t> out;
    std::size_t turn = 0;
    for (std::size_t at = 0; at < packed.size() && !result.err; ++turn) {
        std::size_t n = std::min(piece_sizes[turn % piece_sizes.size()], packed.size() - at);
        out.resize(wl::unpack_bound(n));
        wl::result piece = list.unpack(bytes_of(packed.substr(at, n)), out);
        result.within_bounds = result.within_bounds && piece.size <= out.size();
        result.lines.append(reinterpret_cast<const char*>(out.data()), piece.size);
        result.err = piece.err;
        result.truncated = piece.truncated;
        at += n;
    }
    return result;
}
