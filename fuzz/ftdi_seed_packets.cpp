// Writes the bulk-IN transfers that the emulated FT232R (and FT2232H at high speed) gives for
// the fast path's blocks in synchronous bit-bang, with the test card's stream on CTS, as a seed
// of fuzz_bitbang_stream: the way byte, the number of blocks written, then each transfer's
// length (from the end, as the target reads them) and bytes. Run by hand (fuzz/make_seeds.py).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "emulator/ftdi/ftdi_chip.h"
#include "link/bitbang_stream.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: ftdi_seed_packets STREAM ft232r|ft2232h BLOCKS OUT\n");
        return 2;
    }
    ChipSettings settings;
    const bool high = argv[2][3] == '2';
    settings.kind = high ? CHIP_FT2232H : CHIP_FT232R;
    settings.stream = argv[1];
    settings.lines = "cts";
    chip_start(settings);
    const int packet = chip_packet_bytes();
    BlockPlan plan{};
    if (!plan_blocks(packet, chip_this_model().rx_fifo, plan)) return 1;
    const std::uint16_t index = high ? 1 : 0;
    chip_vendor_request(0x40, 0x0B, 0x0400 | (PIN_TXD | PIN_RTS | PIN_DTR), index, 0, nullptr);
    const int blocks = std::atoi(argv[3]);
    std::vector<unsigned char> block(static_cast<std::size_t>(plan.block_bytes));
    fill_block(block.data(), plan);
    std::vector<std::vector<unsigned char>> transfers;
    for (int b = 0; b < blocks; ++b) {
        for (int at = 0; at < plan.block_bytes;) {
            at += chip_take_out(0, block.data() + at, plan.block_bytes - at);
            std::vector<unsigned char> in;
            unsigned char bytes[CHIP_MAX_PACKET];
            while (chip_in_waiting(0) > 0 &&
                   static_cast<int>(in.size()) + packet <= plan.in_bytes) {
                const int got = chip_give_in(0, bytes);
                in.insert(in.end(), bytes, bytes + got);
            }
            if (!in.empty()) transfers.push_back(in);
        }
    }
    // The way: raw transfers (bit 0 clear), the plan's index, CTS, all four data inputs.
    const unsigned char way = static_cast<unsigned char>((high ? 2 : 0) << 1);
    std::vector<unsigned char> front;
    // The way, the blocks written, and bulk-IN transfers (not bare samples).
    std::vector<std::vector<unsigned char>> tail{{way}, {static_cast<unsigned char>(blocks)}, {0}};
    for (const auto& in : transfers) {
        const unsigned length = static_cast<unsigned>(in.size());
        // A range up to plan.in_bytes: two bytes, the last read the most significant.
        tail.push_back(
            {static_cast<unsigned char>(length & 0xFF), static_cast<unsigned char>(length >> 8)});
        front.insert(front.end(), in.begin(), in.end());
    }
    std::FILE* out = std::fopen(argv[4], "wb");
    std::fwrite(front.data(), 1, front.size(), out);
    for (auto chunk = tail.rbegin(); chunk != tail.rend(); ++chunk)
        std::fwrite(chunk->data(), 1, chunk->size(), out);
    std::fclose(out);
    return 0;
}
