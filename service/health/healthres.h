// Resource ids of the two health dialogs, shared by the resource script and the code.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#define IDD_DRAWER_HEALTH 104
#define IDD_PRINTER_HEALTH 105

#define IDC_HEALTH_DEVICE_NAME 201
#define IDC_HEALTH_SERVICE 202
#define IDC_HEALTH_INTERFACE 203
#define IDC_HEALTH_API_RESULT 204
#define IDC_HEALTH_POWER 205
#define IDC_HEALTH_OPEN_DRAWER 206
#define IDC_HEALTH_DRAWER_STATE 207
#define IDC_HEALTH_TEST_PRINT 208
#define IDC_HEALTH_EMPTY 209
#define IDC_HEALTH_NEAR_END 210
#define IDC_HEALTH_COVER_OPEN 211
