/*
 * Finds the register table behind a 16-bit command code by scanning one constant array, and builds
 * a table's initial words from the same rows. Lookups return pointers into that array, which stay
 * valid for the whole run.
 */
#include "register_tables.h"

namespace kl::sim::board {
namespace {

// Rows must stand in the order of the Table values, because defaultTable indexes by them.
constexpr RegisterTable kTables[kTableCount] = {
    {Table::GenRegs, hapi::HAPI_GEN_REGS_SET, hapi::HAPI_GEN_REGS_GET, hapi::kGenRegsWords},
    {Table::Gen2Regs, hapi::HAPI_GEN2_REGS_SET, hapi::HAPI_GEN2_REGS_GET, hapi::kGenRegsWords},
    {Table::DtmfRegs, hapi::HAPI_DTMF_REGS_SET, hapi::HAPI_DTMF_REGS_GET, hapi::kDtmfRegsWords},
    {Table::Det2Regs, 0, hapi::HAPI_DET2_REGS_GET, hapi::kDtmfRegsWords},
    {Table::ActRegs, hapi::HAPI_ACT_REGS_SET, hapi::HAPI_ACT_REGS_GET, hapi::kActRegsWords},
    {Table::LineRegs, hapi::HAPI_LINE_REGS_SET, hapi::HAPI_LINE_REGS_GET, hapi::kLineRegsWords},
    {Table::CodecRegs, hapi::HAPI_CODEC_REGS_SET, hapi::HAPI_CODEC_REGS_GET, hapi::kCodecRegsWords},
    {Table::Codec2Regs, hapi::HAPI_CODEC2_REGS_SET, hapi::HAPI_CODEC2_REGS_GET, hapi::kCodecRegsWords},
};

}  // namespace

// A write code of 0 marks a table without one, so code 0 matches no row.
const RegisterTable* registerTableForWrite(uint16_t code) {
  for (const RegisterTable& t : kTables)
    if (t.write != 0 && t.write == code) return &t;
  return nullptr;
}

const RegisterTable* registerTableForRead(uint16_t code) {
  for (const RegisterTable& t : kTables)
    if (t.read == code) return &t;
  return nullptr;
}

// The assigned lists replace the zeroed vector, length included, so they must match the row's word
// count.
std::vector<uint16_t> defaultTable(Table t) {
  const RegisterTable& rt = kTables[unsigned(t)];
  std::vector<uint16_t> v(rt.words, 0);
  // Generator: 100 ms on, 50 ms off, the two tone coefficients; digit
  // detector: 50 ms minimum, one digit a tone.
  if (t == Table::GenRegs || t == Table::Gen2Regs) v = {100, 50, 7300, 9190};
  if (t == Table::DtmfRegs || t == Table::Det2Regs) v = {50, 1};
  return v;
}

}  // namespace kl::sim::board
