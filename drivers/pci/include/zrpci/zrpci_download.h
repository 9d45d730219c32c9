// Firmware download and reset handshake of a PCI board: the boot program
// into DSP 1, the board type from the EEPROM, the firmware file into one or
// both DSPs through the boot loader, its start, then the board report and
// the firmware version. Every failure returns
// STATUS_DEVICE_CONFIGURATION_ERROR.
#pragma once

#include <klcore/kl_coff.h>
#include <klcore/kl_records.h>

// Milliseconds the boot loader's steps wait at most (polls 1 ms apart).
#define KL_DL_READY_POLLS 100
#define KL_DL_EEPROM_POLLS 500
#define KL_DL_LOAD_POLLS 200
#define KL_DL_START_POLLS 100
// Each step of the reset handshake, in milliseconds; polls 10 ms apart.
#define KL_RESET_DEADLINE_MS 2000
#define KL_RESET_POLL_MS 10
// Words of one section load.
#define KL_DL_PIECE_WORDS 8000
// A "vec" section at this address starts the firmware with vector flag 0.
#define KL_DL_VECTOR_ADDRESS 2048
// Board information status word (board information word 7).
#define KL_BOARD_STATE_INDEX 7
#define KL_BOARD_STATE_RESETTING 5
#define KL_BOARD_STATE_FAILED 2

NTSTATUS KlDl_DownloadFile(PKL_CONFIG_INFO ctx);
NTSTATUS InitFirstDSP(PKL_CONFIG_INFO ctx, ULONG board);
// The board type character (low byte of EEPROM word 27), or 0 when the
// EEPROM did not answer.
UCHAR KlDl_Read_EEPROM(PKL_CONFIG_INFO ctx, ULONG board, PUSHORT word20, PUSHORT word22);
NTSTATUS KlDl_LoadDualDsp(PKL_CONFIG_INFO ctx, ULONG board);
NTSTATUS KlDl_LoadSingleDsp(PKL_CONFIG_INFO ctx, ULONG board);

// Boot loader. The firmware's entry point and the physical address of its
// "vec" section (0xFFFFFFFF when it has none) are returned. A file that does
// not load is named in the event log with what is wrong with it.
BOOLEAN KlDl_BootLoader(PKL_CONFIG_INFO ctx, ULONG board, ULONG dsp, PCWSTR path, PULONG entry, PULONG vectorAddress);
BOOLEAN KlDl_DoFile(PKL_CONFIG_INFO ctx, HANDLE file, ULONG board, ULONG dsp, PULONG entry, PULONG vectorAddress,
                    KL_COFF_PROBLEM* problem = NULL);
BOOLEAN KlDl_ForwardData(PKL_CONFIG_INFO ctx, ULONG board, ULONG dsp, const USHORT* buffer, ULONG count, ULONG address,
                         ULONG page);
BOOLEAN KlDl_StartFirmWare(PKL_CONFIG_INFO ctx, ULONG board, ULONG entry, ULONG dsp, ULONG vectorAddress);
BOOLEAN KlDl_WriteBoot(PKL_CONFIG_INFO ctx, ULONG board, ULONG dsp, ULONG length, USHORT loadAddress,
                       const USHORT* code);
// Writes words into DSP memory, reads them back and compares.
BOOLEAN KlDl_KlWrite(PKL_CONFIG_INFO ctx, ULONG board, ULONG count, ULONG index, const USHORT* data);
// The DSP's boot program wrote its ready word.
BOOLEAN KlDl_CheckInit(PKL_CONFIG_INFO ctx, ULONG board, ULONG dsp);

NTSTATUS KlResetBoards(PKL_CONFIG_INFO ctx);
BOOLEAN KlHw_ReadBoardReport(PKL_CONFIG_INFO ctx);
BOOLEAN KlHw_ReadFirmwareVersion(PKL_CONFIG_INFO ctx);
// The firmware type word as the board context keeps it.
USHORT KlDl_FirmwareTypeWord(USHORT reported);
