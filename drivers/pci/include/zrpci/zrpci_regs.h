// Board-access layer of the PCI boards: the three memory windows of a board
// (PLX local configuration registers, DSP shared memory, board control
// registers) and the operations the mailbox uses on them. Windows are passed
// as their mapped base addresses; every access is an uncached 16- or 32-bit
// register access. "DSP" is 1 or 2; any value other than 1 selects DSP 2.
#pragma once

#include <klcore/kl_records.h>

// Window indexes in the board context's window table.
#define ZRPCI_WINDOW_PLX 0
#define ZRPCI_WINDOW_DSP 1
#define ZRPCI_WINDOW_CONTROL 2

// PLX local configuration registers.
VOID ZRPCI_WRITE_PCI_LOCAL_REGS(PVOID plxWindow, ULONG offset, ULONG value);
ULONG ZRPCI_READ_PCI_LOCAL_REGS(PVOID plxWindow, ULONG offset);

// Board control registers.
VOID ZRPCI_SET_RES_CTRL(PVOID controlWindow, USHORT value);
VOID ZRPCI_SET_CMDCTRL(PVOID controlWindow, ULONG dsp);    // 1: a command waits
VOID ZRPCI_RESET_CMDCTRL(PVOID controlWindow, ULONG dsp);  // 0: withdrawn
BOOLEAN ZRPCI_GET_CMDCTRL(PVOID controlWindow, ULONG dsp);
BOOLEAN ZRPCI_GET_MSGCTRL(PVOID controlWindow, ULONG dsp);
VOID ZRPCI_RESET_MSGCTRL(PVOID controlWindow, ULONG dsp);  // acknowledges the message

// DSP shared memory. Word indexes count from the start of the window (DSP 2
// at 8192).
BOOLEAN ZrpciSendCommand(PVOID dspWindow, const USHORT words[5], ULONG dsp);
VOID ZrpciReceiveMessage(PVOID dspWindow, USHORT destination[5], ULONG dsp);
USHORT ZRPCI_GET_DATAWORD(PVOID dspWindow, ULONG index);
VOID ZRPCI_WRITE_DATAWORD(PKL_CONFIG_INFO ctx, ULONG index, USHORT value);
// Burst writer: 16 words at a time as eight 32-bit words, each burst paced by
// a read of a PLX register (offsets 0, 4, .., 80 in turn); the last 0 to 15
// words as one 16-bit buffer write.
VOID ZrpciWriteWords(PKL_CONFIG_INFO ctx, PVOID dspWindow, ULONG count, ULONG index, const USHORT* data);
// Reads count / 2 32-bit words, then the last word again as a 16-bit access.
VOID ZrpciReadWords(PVOID dspWindow, ULONG count, ULONG index, PUSHORT destination);

// The mailbox's board-access operations over these registers.
extern const KL_BOARD_ACCESS ZrpciBoardAccess;
