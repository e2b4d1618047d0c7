// Values the installation provisions for the first run: the account's
// default password and the first download server. Kept under
// HKLM \Software\Vessik\Provisioning, the password encoded like the account.
#pragma once

#include <windows.h>

#define FIXORA_PROVISIONING_KEY L"\\Software\\Vessik\\Provisioning"

// The default password, decoded; empty when none was provisioned.
void ReadProvisionedPassword(WCHAR* dest, size_t units);
// The first-run server host; the loopback address when none was provisioned.
void ReadProvisionedServerHost(WCHAR* dest, size_t units);
// Writes both (the password encoded); false when a write fails.
bool WriteProvisioning(LPCWSTR password, LPCWSTR serverHost);

// Clears a secret so that it does not linger on the stack.
void SecureZero(void* data, size_t bytes);
