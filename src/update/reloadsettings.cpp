#include "reloadsettings.h"

#include "config/settingsstore.h"

// A selection left stale by a new site list does not fail Load (the store
// falls back to entry 0\0), so the user's options survive a reload.
void ReloadAppSettings() {
    SettingsStore* pStore = new SettingsStore;
    if (!pStore->Load()) {
        pStore->WriteDefaults();
        pStore->Load();
    }
    delete pStore;
}
