// The device identifier that the map's secure files are tied to. It is not the
// machine's own identifier: it is derived from a random salt kept in the game's
// save area and the game's name, so it differs for every game and every
// installation and reveals nothing about the machine. The secure files it keys
// are obfuscated, not encrypted.
#pragma once

// 40 lower-case hexadecimal digits; the salt is made (and stored, 0600) on first use.
const char* ZZUDID();
// Forgets the identifier worked out for this run (the next run reads the salt again).
void DeviceId_Reset();

// The 80-character header of a secure file or buffer (plus a zero byte) for the
// device identifier.
void DS_SecureHeader(const char* deviceId, char out[81]);
