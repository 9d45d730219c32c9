// Firmware download and board reset of the ISA boards, run once by the
// driver entry before the interrupt is connected: signature, boot program,
// EEPROM channel code, the firmware file (TI COFF) through the boot program
// into every DSP, and the reset handshake that gives each board's report
// and firmware version.
#pragma once

#include "klisa/klisa_context.h"

#define KLISA_STAGING_WORDS 8000
#define KLISA_VECTOR_ADDRESS 0x800         // a vector section here starts the firmware with flag 0
#define KLISA_EEPROM_IMAGE_ADDRESS 0xA170  // page-1 load that carries the EEPROM words (16 channels)
#define KLISA_CODE_16_CHANNELS 22
#define KLISA_MAX_ATTEMPTS 4

// Every board in turn, each with up to four attempts: success, or
// STATUS_NO_SUCH_DEVICE for a board without the signature, or
// STATUS_DEVICE_CONFIGURATION_ERROR; each failure is in the event log.
NTSTATUS ZRDownloadFile(PKL_ISA_CONTEXT ctx);
// Loads the configured firmware into DSP 1 or 2 of a unit and starts it.
BOOLEAN Download_DSP(PKL_ISA_CONTEXT ctx, ULONG board, ULONG unit, ULONG dsp);

// Steps of the download.
BOOLEAN KlDl_KlWrite(PKL_ISA_CONTEXT ctx, ULONG board, ULONG count, ULONG address, const USHORT* data, ULONG unit);
BOOLEAN KlDl_WriteBoot(PKL_ISA_CONTEXT ctx, ULONG board, ULONG dsp, ULONG length, USHORT loadAddress,
                       const USHORT* program, ULONG unit);
BOOLEAN KlDl_CheckInit(PKL_ISA_CONTEXT ctx, ULONG board, ULONG dsp, ULONG unit);
// The channel code (EEPROM word 26), 0 when the EEPROM was not read; the
// image is kept in ctx->eeprom.
USHORT KlDl_Read_EEPROM(PKL_ISA_CONTEXT ctx, ULONG board, PUSHORT word20, PUSHORT word22);
BOOLEAN KlDl_BootLoader(PKL_ISA_CONTEXT ctx, ULONG board, ULONG dsp, PCWSTR path, PULONG entry, PULONG vectorAddress,
                        ULONG unit);
BOOLEAN KlDl_DoFile(PKL_ISA_CONTEXT ctx, HANDLE file, ULONG board, ULONG dsp, PULONG entry, PULONG vectorAddress,
                    ULONG unit);
BOOLEAN KlDl_ForwardData(PKL_ISA_CONTEXT ctx, ULONG board, ULONG dsp, const USHORT* buffer, ULONG count, ULONG address,
                         ULONG page, ULONG unit);
BOOLEAN KlDl_StartFirmWare(PKL_ISA_CONTEXT ctx, ULONG board, ULONG entry, ULONG dsp, ULONG vectorAddress, ULONG unit);
// The interrupt-line select code of an IRQ, written to the unit.
UCHAR KlDl_IrqSelectCode(ULONG irq);
VOID KlDl_SelectInterruptLine(PKL_ISA_CONTEXT ctx, ULONG board, ULONG irq, ULONG unit);

// The reset handshake: board states, reports and firmware versions. An
// absent board fails with STATUS_NO_SUCH_DEVICE, one that did not answer
// with STATUS_DEVICE_POWER_FAILURE.
NTSTATUS KlResetBoards(PKL_ISA_CONTEXT ctx);
BOOLEAN KlHw_ReadBoardReport(PKL_ISA_CONTEXT ctx, ULONG board);
BOOLEAN KlHw_ReadFirmwareVersion(PKL_ISA_CONTEXT ctx, ULONG board);
