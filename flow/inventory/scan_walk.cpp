/*
 * Helpers for log lines and for bringing short 8.3 paths to one spelling, used by both scan steps.
 */
#include "inventory/scan_walk.h"

#include "base/helpers.h"
#include "base/log.h"

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

void InPlaceShortToLongpath(std::wstring& path) {
  if (path.find(L'~') == std::wstring::npos) return;
  ReportLog(L"InPlaceShortToLongpath: converting " + Quoted(path) + L" to long format");
  const std::wstring longPath = PathToLongName(path.c_str());
  // On failure the path stays as it was, so callers carry on with the short form.
  if (longPath.empty() || longPath.size() > kScanMaxPath) {
    ReportLog(L"InPlaceShortToLongPath: conversion failed");
    return;
  }
  path = longPath;
  ReportLog(L"InPlaceShortToLongpath: converted to " + Quoted(path));
}

void RollOverLog() { RollLogFileOver(); }
