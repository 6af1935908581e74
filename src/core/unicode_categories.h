// General categories of Unicode code points, as the number conversion reads them
// to recognise white space beyond ASCII.
#pragma once

#include <cstdint>

// Category numbers in this order; code points that are not assigned are Cn.
enum : int {
    UNICODE_CN = 0, UNICODE_LU, UNICODE_LL, UNICODE_LT, UNICODE_LM, UNICODE_LO,
    UNICODE_MN, UNICODE_MC, UNICODE_ME, UNICODE_ND, UNICODE_NL, UNICODE_NO,
    UNICODE_PC, UNICODE_PD, UNICODE_PS, UNICODE_PE, UNICODE_PI, UNICODE_PF, UNICODE_PO,
    UNICODE_SM, UNICODE_SC, UNICODE_SK, UNICODE_SO,
    UNICODE_ZS, UNICODE_ZL, UNICODE_ZP,
    UNICODE_CC, UNICODE_CF, UNICODE_CS, UNICODE_CO,
};

// The category number of a code point; above 0x10FFFF, Cn.
int Unicode_GetCategory(uint32_t cp);
// The version of the character database the table was made from.
const char* Unicode_Version();
