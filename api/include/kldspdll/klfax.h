// Fax exports: a channel's fax settings, the local and remote identifiers,
// fax status values, and sending or receiving a fax file.
#pragma once

#include <cstdint>

#include "kldspdll/klapi.h"
#include "kldspdll/klrecords.h"
#include "win32/fileapi.h"

// Data types of a fax file (KLFAX_IO_CONTROL datatype; 2 is accepted too).
#define KLFAX_RAW 0u
#define KLFAX_TIFF 1u

// Fax parameters: the local and the remote identifier, 20 bytes each.
#define KLFAX_LOCALID 16u
#define KLFAX_REMOTEID 17u
#define KLFAX_PARAM_BYTES 20

#pragma pack(push, 1)

// A channel's fax settings.
struct KLFAX_INFO {
  uint16_t channel_number;
  uint16_t number_of_pages;
  uint16_t phone_validity;
  char16_t phone_number[20];
  uint16_t transmitter_receiver;
  uint16_t inbound_outbound;
  uint16_t automatic_manual;
  uint16_t modem_protocol;
  uint16_t vertical_resolution;
  uint16_t coding_2d_capability;
  uint16_t recording_width;
  uint16_t recording_length;
  uint16_t minimum_scan_line_time;
  uint16_t handshake2400;
  uint16_t uncompressed_mode;
  uint16_t operator_alert_request;
};

// How a fax file is sent or received. datatype 0 to 2, length and width 0 to
// 3, resln 0 to 2; the other fields are passed through to the driver.
struct KLFAX_IO_CONTROL {
  uint32_t fhandle;
  uint32_t datatype;
  uint32_t length;
  uint32_t width;
  uint32_t resln;
  uint32_t encode;
  uint32_t further[5];
};

#pragma pack(pop)

static_assert(sizeof(KLFAX_INFO) == 70);
static_assert(sizeof(KLFAX_IO_CONTROL) == 44);

extern "C" {

KLDSP_API uint32_t KLFaxSetChInfo(int32_t channel, const KLFAX_INFO* info);
KLDSP_API uint32_t KLFaxGetChInfo(int32_t channel, KLFAX_INFO* info);
// paramName KLFAX_LOCALID; value: KLFAX_PARAM_BYTES bytes.
KLDSP_API uint32_t KLFaxSetParam(int32_t channel, uint16_t paramName, const char* value);
// paramName KLFAX_LOCALID or KLFAX_REMOTEID; value: KLFAX_PARAM_BYTES bytes, or null.
KLDSP_API uint32_t KLFaxGetParam(int32_t channel, uint16_t paramName, char* value);
// request 0 to 15; value: the answer, or null.
KLDSP_API uint32_t KLFaxGetStatus(int32_t channel, uint16_t request, uint16_t* value);

// Send a fax file (found as a play finds its file) or receive one (placed as
// a record places its file). The request runs on the channel's own
// overlapped record whatever the Ex forms' last argument says.
KLDSP_API uint32_t KLSendFaxA(int32_t channel, const char* fileName, const KLFAX_IO_CONTROL* io);
KLDSP_API uint32_t KLSendFaxW(int32_t channel, const char16_t* fileName, const KLFAX_IO_CONTROL* io);
KLDSP_API uint32_t KLSendFaxExA(int32_t channel, const char* fileName, const KLFAX_IO_CONTROL* io,
                                OVERLAPPED* overlapped);
KLDSP_API uint32_t KLSendFaxExW(int32_t channel, const char16_t* fileName, const KLFAX_IO_CONTROL* io,
                                OVERLAPPED* overlapped);
KLDSP_API uint32_t KLRecvFaxA(int32_t channel, const char* fileName, const KLFAX_IO_CONTROL* io);
KLDSP_API uint32_t KLRecvFaxW(int32_t channel, const char16_t* fileName, const KLFAX_IO_CONTROL* io);
KLDSP_API uint32_t KLRecvFaxExA(int32_t channel, const char* fileName, const KLFAX_IO_CONTROL* io,
                                OVERLAPPED* overlapped);
KLDSP_API uint32_t KLRecvFaxExW(int32_t channel, const char16_t* fileName, const KLFAX_IO_CONTROL* io,
                                OVERLAPPED* overlapped);

}  // extern "C"
