// OPOS constants, numbered as the OPOS standard numbers them.
#pragma once

// ---- result codes (ResultCode) --------------------------------------------
const int OPOS_SUCCESS = 0;
const int OPOS_E_CLOSED = 101;
const int OPOS_E_CLAIMED = 102;
const int OPOS_E_NOTCLAIMED = 103;
const int OPOS_E_NOSERVICE = 104;
const int OPOS_E_DISABLED = 105;
const int OPOS_E_ILLEGAL = 106;
const int OPOS_E_NOHARDWARE = 107;
const int OPOS_E_OFFLINE = 108;
const int OPOS_E_NOEXIST = 109;
const int OPOS_E_EXISTS = 110;
const int OPOS_E_FAILURE = 111;
const int OPOS_E_TIMEOUT = 112;
const int OPOS_E_BUSY = 113;
const int OPOS_E_EXTENDED = 114;
const int OPOS_E_DEPRECATED = 115;

// ---- device states (State) ------------------------------------------------
const int OPOS_S_CLOSED = 1;
const int OPOS_S_IDLE = 2;
const int OPOS_S_BUSY = 3;
const int OPOS_S_ERROR = 4;

// ---- power reporting --------------------------------------------------------
const int OPOS_PN_DISABLED = 0;  // PowerNotify
const int OPOS_PN_ENABLED = 1;

const int OPOS_PS_UNKNOWN = 2000;  // PowerState
const int OPOS_PS_ONLINE = 2001;
const int OPOS_PS_OFF = 2002;
const int OPOS_PS_OFFLINE = 2003;
const int OPOS_PS_OFF_OFFLINE = 2004;

// ---- status updates common to every device class ---------------------------
const int OPOS_SUE_POWER_ONLINE = 2001;
const int OPOS_SUE_POWER_OFF = 2002;
const int OPOS_SUE_POWER_OFFLINE = 2003;
const int OPOS_SUE_POWER_OFF_OFFLINE = 2004;

// ---- error events -------------------------------------------------------------
const int OPOS_EL_OUTPUT = 1;  // ErrorLocus
const int OPOS_EL_INPUT = 2;
const int OPOS_EL_INPUT_DATA = 3;

const int OPOS_ER_RETRY = 11;  // ErrorResponse
const int OPOS_ER_CLEAR = 12;
const int OPOS_ER_CONTINUEINPUT = 13;

// ---- POS printer: extended result codes (with OPOS_E_EXTENDED) -------------
const int OPOS_EPTR_COVER_OPEN = 201;
const int OPOS_EPTR_JRN_EMPTY = 202;
const int OPOS_EPTR_REC_EMPTY = 203;
const int OPOS_EPTR_SLP_EMPTY = 204;
const int OPOS_EPTR_SLP_FORM = 205;
const int OPOS_EPTR_TOOBIG = 206;
const int OPOS_EPTR_BADFORMAT = 207;

// ---- POS printer: status updates ----------------------------------------------
const int PTR_SUE_COVER_OPEN = 11;
const int PTR_SUE_COVER_OK = 12;
const int PTR_SUE_REC_EMPTY = 24;
const int PTR_SUE_REC_NEAREMPTY = 25;
const int PTR_SUE_REC_PAPEROK = 26;
const int PTR_SUE_IDLE = 1001;

// ---- POS printer: property values ---------------------------------------------
const int PTR_CART_UNKNOWN = 0x10000000;  // cartridge states
const int PTR_BMT_BMP = 1;                // PrintMemoryBitmap type
const int PTR_BM_ASIS = -11;              // bitmap width: one pixel per dot

// Barcode symbologies (PrintBarCode)
const int PTR_BCS_UPCA = 101;
const int PTR_BCS_UPCE = 102;
const int PTR_BCS_JAN8 = 103;
const int PTR_BCS_EAN8 = 103;
const int PTR_BCS_JAN13 = 104;
const int PTR_BCS_EAN13 = 104;
const int PTR_BCS_TF = 105;
const int PTR_BCS_ITF = 106;
const int PTR_BCS_Codabar = 107;
const int PTR_BCS_Code39 = 108;
const int PTR_BCS_Code93 = 109;
const int PTR_BCS_Code128 = 110;
const int PTR_BCS_Code128_Parsed = 123;
const int PTR_BCS_PDF417 = 201;

// ---- cash drawer: status updates ----------------------------------------------
const int CASH_SUE_DRAWERCLOSED = 0;
const int CASH_SUE_DRAWEROPEN = 1;
