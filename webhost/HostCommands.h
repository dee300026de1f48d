// What the host and Pellisor say to each other: the command numbers of the host link and the
// host's resize message. Both ends include this header.
#pragma once

#include <windows.h>

#include <cstdint>

inline constexpr int32_t CMD_SCHEME_REPLY = -1;
inline constexpr int32_t CMD_SCHEME_REQUEST = 1;
inline constexpr int32_t CMD_WINDOW_HANDLE = 2;
inline constexpr int32_t CMD_SET_COOKIE = 3;
inline constexpr int32_t CMD_RELOAD = 4;
inline constexpr int32_t CMD_LOAD_URL = 6;
inline constexpr int32_t CMD_EXECUTE_JS = 7;
inline constexpr int32_t CMD_SCHEME_ACK = 8;
inline constexpr int32_t CMD_NATIVE_CALL = 9;
inline constexpr int32_t CMD_LOAD_END = 10;

// wParam: the form's new width, lParam: its new height, in pixels.
inline constexpr UINT MSG_HOST_RESIZE = WM_USER + 0x401;
