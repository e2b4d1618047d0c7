// The settings reload of the update code: Load, and when that fails the
// first-run defaults and Load again.
#pragma once

void ReloadAppSettings();
