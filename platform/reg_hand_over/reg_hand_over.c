// The registry hand-over: a Windows program that Wine runs in a prefix
// while its wineserver serves it, to make our registry changes through the
// registry's own calls and answer for each one, so that a change counts as
// handed over only once the server holds exactly it.
//
//   reg_hand_over.exe            (the changes on standard input)
//
// Standard input holds the changes of one hive as held_changes.h's
// HeldChanges::Encode writes them. Each is made in order: a key is created
// or deleted with everything under it; a value is set or deleted, but a
// guarded one only where the value still holds what it held when our
// program changed it (a later change another program made stands). For
// each change, standard output gets eight bytes as soon as it is made: two
// little-endian 32-bit numbers, the answer (1 made, 2 held already, 3 a
// later change stands, 4 failed) and the system's error code for a failure
// (0 otherwise). Malformed input ends the program with 13
// (ERROR_INVALID_DATA) once the changes read so far are answered; a read or
// write failure with its error code; else it ends with 0.
#include <windows.h>

enum { kMade = 1, kHeldAlready = 2, kLaterStands = 3, kFailed = 4 };
enum { kCreateKey = 0, kSetValue = 1, kDeleteValue = 2, kDeleteKey = 3 };

typedef struct {
  const BYTE* at;
  const BYTE* end;
} Reader;

static BOOL readNumber(Reader* in, DWORD* n) {
  if (in->end - in->at < 4) return FALSE;
  *n = in->at[0] | (in->at[1] << 8) | (in->at[2] << 16) | ((DWORD)in->at[3] << 24);
  in->at += 4;
  return TRUE;
}

// `count` units of `unit` bytes, pointed at in place.
static BOOL readSpan(Reader* in, DWORD unit, const BYTE** bytes, DWORD* count) {
  if (!readNumber(in, count) || (DWORD)(in->end - in->at) / unit < *count) return FALSE;
  *bytes = in->at;
  in->at += (SIZE_T)*count * unit;
  return TRUE;
}

// A text as a null-terminated copy; NULL when cut or out of memory.
static wchar_t* readText(Reader* in) {
  const BYTE* units;
  DWORD count;
  if (!readSpan(in, 2, &units, &count)) return NULL;
  wchar_t* text = HeapAlloc(GetProcessHeap(), 0, ((SIZE_T)count + 1) * sizeof(wchar_t));
  if (!text) return NULL;
  for (DWORD i = 0; i < count; ++i) text[i] = (wchar_t)(units[2 * i] | (units[2 * i + 1] << 8));
  text[count] = 0;
  return text;
}

typedef struct {
  DWORD type;
  const BYTE* data;
  DWORD size;
} Value;

typedef struct {
  DWORD kind;
  wchar_t* key;
  wchar_t* name;
  Value value;
  DWORD guarded;
  DWORD existed;
  Value before;
} Change;

static BOOL readValue(Reader* in, Value* value) {
  return readNumber(in, &value->type) && readSpan(in, 1, &value->data, &value->size);
}

static BOOL readChange(Reader* in, Change* c) {
  c->key = c->name = NULL;
  if (!readNumber(in, &c->kind) || c->kind > kDeleteKey) return FALSE;
  c->key = readText(in);
  c->name = c->key ? readText(in) : NULL;
  return c->name && readValue(in, &c->value) && readNumber(in, &c->guarded) && readNumber(in, &c->existed) &&
         readValue(in, &c->before);
}

static BOOL sameValue(const Value* a, DWORD type, const BYTE* data, DWORD size) {
  if (a->type != type || a->size != size) return FALSE;
  for (DWORD i = 0; i < size; ++i)
    if (a->data[i] != data[i]) return FALSE;
  return TRUE;
}

// Sets or deletes a value; `error` gets the system's code of a failure.
static DWORD changeValue(HKEY root, const Change* c, LONG* error) {
  HKEY key = NULL;
  const REGSAM access = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY;
  *error = RegOpenKeyExW(root, c->key, 0, access, &key);
  if (*error != ERROR_SUCCESS && *error != ERROR_FILE_NOT_FOUND) return kFailed;
  BYTE* now = NULL;
  DWORD type = 0, size = 0;
  BOOL exists = FALSE;
  if (key) {
    *error = RegQueryValueExW(key, c->name, NULL, &type, NULL, &size);
    // The value may grow between the two questions: asked again then.
    while (*error == ERROR_SUCCESS || *error == ERROR_MORE_DATA) {
      HeapFree(GetProcessHeap(), 0, now);
      now = HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
      if (!now) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        break;
      }
      *error = RegQueryValueExW(key, c->name, NULL, &type, now, &size);
      if (*error == ERROR_SUCCESS) {
        exists = TRUE;
        break;
      }
    }
    if (*error != ERROR_SUCCESS && *error != ERROR_FILE_NOT_FOUND) {
      HeapFree(GetProcessHeap(), 0, now);
      RegCloseKey(key);
      return kFailed;
    }
  }
  DWORD answer;
  const BOOL sets = c->kind == kSetValue;
  if (sets ? exists && sameValue(&c->value, type, now, size) : !exists) {
    answer = kHeldAlready;
  } else if (c->guarded && (c->existed ? !exists || !sameValue(&c->before, type, now, size) : exists)) {
    answer = kLaterStands;
  } else if (sets) {
    if (!key) *error = RegCreateKeyExW(root, c->key, 0, NULL, 0, access, NULL, &key, NULL);
    if (key) *error = RegSetValueExW(key, c->name, 0, c->value.type, c->value.data, c->value.size);
    answer = *error == ERROR_SUCCESS ? kMade : kFailed;
  } else {
    *error = RegDeleteValueW(key, c->name);
    answer = *error == ERROR_SUCCESS ? kMade : kFailed;
  }
  HeapFree(GetProcessHeap(), 0, now);
  if (key) RegCloseKey(key);
  return answer;
}

static DWORD makeChange(HKEY root, const Change* c, LONG* error) {
  HKEY key = NULL;
  DWORD made = 0;
  switch (c->kind) {
    case kCreateKey:
      *error = RegCreateKeyExW(root, c->key, 0, NULL, 0, KEY_READ | KEY_WOW64_64KEY, NULL, &key, &made);
      if (key) RegCloseKey(key);
      if (*error != ERROR_SUCCESS) return kFailed;
      return made == REG_CREATED_NEW_KEY ? kMade : kHeldAlready;
    case kDeleteKey:
      *error = RegDeleteTreeW(root, c->key);
      if (*error == ERROR_FILE_NOT_FOUND) return kHeldAlready;
      return *error == ERROR_SUCCESS ? kMade : kFailed;
    default:
      return changeValue(root, c, error);
  }
}

static BOOL answer(HANDLE out, DWORD fate, LONG error) {
  const DWORD numbers[2] = {fate, fate == kFailed ? (DWORD)error : 0};
  BYTE bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = (BYTE)(numbers[i / 4] >> (8 * (i % 4)));
  DWORD written = 0;
  return WriteFile(out, bytes, sizeof bytes, &written, NULL) && written == sizeof bytes;
}

// Standard input, whole; NULL when it cannot be read.
static BYTE* readInput(DWORD* size) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD room = 1 << 16;
  BYTE* bytes = HeapAlloc(GetProcessHeap(), 0, room);
  *size = 0;
  for (;;) {
    if (!bytes) return NULL;
    if (*size == room) {
      if (room > 0x40000000) return NULL;
      room *= 2;
      bytes = HeapReAlloc(GetProcessHeap(), 0, bytes, room);
      continue;
    }
    DWORD got = 0;
    if (!ReadFile(in, bytes + *size, room - *size, &got, NULL) || got == 0) return bytes;
    *size += got;
  }
}

int wmain(void) {
  DWORD size = 0;
  BYTE* bytes = readInput(&size);
  if (!bytes) return ERROR_NOT_ENOUGH_MEMORY;
  Reader in = {bytes, bytes + size};
  DWORD version, hive, count;
  if (size < 4 || bytes[0] != 'Q' || bytes[1] != 'R' || bytes[2] != 'C' || bytes[3] != 'H') return ERROR_INVALID_DATA;
  in.at += 4;
  if (!readNumber(&in, &version) || version != 1 || !readNumber(&in, &hive) || hive > 1 || !readNumber(&in, &count))
    return ERROR_INVALID_DATA;
  const HKEY root = hive == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  for (DWORD i = 0; i < count; ++i) {
    Change c;
    if (!readChange(&in, &c)) return ERROR_INVALID_DATA;
    LONG error = ERROR_SUCCESS;
    const DWORD fate = makeChange(root, &c, &error);
    HeapFree(GetProcessHeap(), 0, c.key);
    HeapFree(GetProcessHeap(), 0, c.name);
    if (!answer(out, fate, error)) return (int)GetLastError();
  }
  return in.at == in.end ? 0 : ERROR_INVALID_DATA;
}
