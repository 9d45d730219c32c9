// The port units of an ISA board and the board-access operations the
// channel engine's mailbox reaches the boards through. Unit u of board b
// starts at the board's translated base port + its stride (16) x u; each
// unit serves DSP 1 and DSP 2.
#pragma once

#include <klcore/kl_mailbox.h>

#include "klisa/klisa_context.h"

#define KLISA_PORT_DATA 0     // 16 bits: one word at the address, which then advances
#define KLISA_PORT_MSG1 2     // DSP 1 message flag, bit 0; write 1 acknowledges
#define KLISA_PORT_CMD1 3     // DSP 1 command flag, bit 0; write 1 hands over, 0 clears
#define KLISA_PORT_ADDRESS 4  // 16 bits: DSP word address & 0x3FFF; 0x2000 selects DSP 2
#define KLISA_PORT_CONTROL 6  // interrupt control; read on unit 0: the signature
#define KLISA_PORT_IRQ_SELECT 7
#define KLISA_PORT_MSG2 8     // DSP 2 message flag, bit 1; write 2 acknowledges
#define KLISA_PORT_CMD2 9     // DSP 2 command flag, bit 1; write 2 hands over, 0 clears
#define KLISA_CLAIM_PORTS 32  // two units' ports, so that a 16-channel board is covered

#define KLISA_DSP2_ADDRESS 0x2000
#define KLISA_ADDRESS_MASK 0x3FFF

#define KLISA_CONTROL_ENABLE 0x03  // interrupts of both DSPs enabled
#define KLISA_CONTROL_DISABLE 0x00
#define KLISA_CONTROL_HOLD 0x30   // DSPs held; written last when the boards stop
#define KLISA_CONTROL_START 0x13  // releases held DSPs

// The DSP selector of the mailbox for DSP 1 or 2 of a unit of a board.
inline ULONG KlIsa_Selector(ULONG board, ULONG unit, ULONG dsp) { return (board << 12) | (unit << 8) | (dsp & 0xFF); }
inline ULONG KlIsa_SelectorBoard(ULONG selector) { return (selector >> 12) & 0xF; }
inline ULONG KlIsa_SelectorUnit(ULONG selector) { return (selector >> 8) & 0xF; }

// The port units' board-access operations (no message service of their
// own: the deferred routine's is added to them, klisa_interrupt.h).
extern const KL_BOARD_ACCESS KlIsaBoardAccess;

// One port of a unit (no lock; callers hold the hardware lock where the
// sequence matters).
UCHAR KlIsa_In(PKL_ISA_CONTEXT ctx, ULONG board, ULONG unit, ULONG offset);
VOID KlIsa_Out(PKL_ISA_CONTEXT ctx, ULONG board, ULONG unit, ULONG offset, UCHAR value);

// The channel record of a message from DSP-local channel `local` of a DSP:
// local 4 of DSP 1 is the board's board-level channel, others first channel
// + (2 x unit + dsp - 1) x 4 + local. FALSE for locals above 4, for DSPs
// and units the board does not have and for records that do not exist.
BOOLEAN KlIsa_ChannelOf(PKL_ISA_CONTEXT ctx, ULONG board, ULONG unit, ULONG dsp, USHORT local, PULONG record);
// The reverse: where a channel record lives; FALSE when no board has it.
BOOLEAN KlIsa_SiteOf(PKL_ISA_CONTEXT ctx, ULONG record, PULONG board, PULONG unit, PULONG dsp, PUSHORT local);
