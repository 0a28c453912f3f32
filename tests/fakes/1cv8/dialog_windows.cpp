/*
 * Shows a frame and a dialog owned by it, then runs a message loop until the dialog is gone. The
 * dialog's window procedure ends that loop by posting the quit message, after which show_dialog
 * removes the frame.
 */
#include "dialog.h"

#include <string>

#include <windows.h>


namespace fake1cv8 {

namespace {

constexpr wchar_t kFrameClass[] = L"V8TopLevelFrameSDI";
constexpr wchar_t kDialogClass[] = L"V8TopLevelFrameSDIsec";

std::wstring widen(const std::string& text) {
  // The first call only measures. Empty or failed input gives a length of 0 and so an empty
  // string.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// Only the dialog class uses this procedure. The frame has the default one, so destroying the
// frame alone posts no quit message.
LRESULT CALLBACK dialog_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_KEYDOWN && wparam == VK_RETURN) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool register_classes() {
  // The static keeps the result for the whole process; registering the same class names a second
  // time would fail.
  static const bool registered = [] {
    WNDCLASSW frame{};
    frame.lpfnWndProc = DefWindowProcW;
    frame.hInstance = GetModuleHandleW(nullptr);
    frame.lpszClassName = kFrameClass;
    WNDCLASSW dialog = frame;
    dialog.lpfnWndProc = dialog_procedure;
    dialog.lpszClassName = kDialogClass;
    return RegisterClassW(&frame) != 0 && RegisterClassW(&dialog) != 0;
  }();
  return registered;
}

}  // namespace

bool show_dialog(const std::string& title, const std::string& text, bool modal) {
  if (!register_classes()) return false;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  HWND frame = CreateWindowExW(0, kFrameClass, L"1С:Предприятие", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480,
                               nullptr, nullptr, instance, nullptr);
  if (frame == nullptr) return false;
  if (modal) EnableWindow(frame, FALSE);
  HWND dialog = CreateWindowExW(0, kDialogClass, widen(title).c_str(), WS_POPUP | WS_CAPTION | WS_VISIBLE, 100,
                                100, 400, 200, frame, nullptr, instance, nullptr);
  if (dialog == nullptr) {
    DestroyWindow(frame);
    return false;
  }
  CreateWindowExW(0, L"STATIC", widen(text).c_str(), WS_CHILD | WS_VISIBLE, 10, 10, 380, 120, dialog, nullptr,
                  instance, nullptr);
  MSG message;
  // GetMessageW gives 0 for the quit message and -1 for an error, and both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  EnableWindow(frame, TRUE);
  DestroyWindow(frame);
  return true;
}

}  // namespace fake1cv8
