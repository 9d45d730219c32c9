// Exports that start-up uses before their own families are exported. They
// keep their export names and signatures; the export table lists them as not
// yet exported until their families are complete.
#pragma once

#include <cstdint>

#include "kldspdll/klrecords.h"

extern "C" {

uint32_t KLCheckLink(KL_SYSTEM_INFO* info);
uint32_t KLGetBoardInfo(int32_t board, KL_BOARD_INFO* info);
uint32_t KLGetSerialNumber(int32_t board, uint8_t* buffer, int32_t size);
uint32_t ZRQL_Query(int32_t channel, uint16_t* lineType);
uint32_t KLMVIPSwitch(int32_t channel, int32_t slot, int32_t mode);

}  // extern "C"
