// Identifiers of the program's resources and of the controls its code
// touches. The texts and layouts live in the resource modules under
// \Windows\ (Fixora.xml and its language module Fixora.0409.xml).
#pragma once

// Document template: menu bar, menu, icon and document strings.
#define IDR_MAINFRAME 128
#define IDR_MAINMENU 128
#define IDI_FIXORA 128
#define IDI_NOTIFY 151

// The framework's title string.
#define IDS_APP_TITLE 0xE000

// Soft keys of the main menu bar.
#define IDS_SOFTKEY_LEFT 301
#define IDS_SOFTKEY_MENU 302
#define ID_SOFTKEY_MENU 402

// Menu commands.
#define ID_MENU_OPTIONS 32771
#define ID_MENU_VERSION 32772

// Form templates of the main view.
#define IDD_FIXORA_FORM 101       // portrait
#define IDD_FIXORA_FORM_WIDE 146  // landscape

// Controls of the main view (both templates).
#define IDC_LABEL_DATA 205     // label, painted with IDS_LABEL_DATA when hidden
#define IDC_UPDATE_BUTTON 206  // the image button; also its click command
#define IDC_LABEL_DATE 208     // label, painted with IDS_LABEL_DATE when hidden
#define IDC_DATE_TEXT 209      // date and time of the installed file
#define IDC_LABEL_LEFT 210     // label, painted with IDS_LABEL_LEFT when hidden
#define IDC_LEFT_TEXT 211      // time left, or the expired text

// Options dialog.
#define IDD_OPTIONS 131
#define IDC_OPT_TITLE 204
#define IDC_OPT_REMIND 1001
#define IDC_OPT_AUTO 1002
#define IDC_OPT_LINE 1013
#define IDC_OPT_CRADLE 1015

// Progress dialog.
#define IDD_PROGRESS 139
#define IDC_PROGRESS_CANCEL 1000
#define IDC_PROGRESS_BAR 1006
#define IDC_PROGRESS_TEXT 1007

// Connection-failure dialog.
#define IDD_CONNECT_FAIL 147
#define IDC_FAIL_CLOSE 1000

// Install-failure dialog (the downloaded file could not be copied into place)
#define IDD_INSTALL_FAIL 171

// Strings.
#define IDS_UPDATE_BUTTON 129
#define IDS_NO_DATA 130
#define IDS_LABEL_DATA 132
#define IDS_NOTIFY_LEFT_KEY 134
#define IDS_LABEL_DATE 136
#define IDS_PERCENT_FORMAT 137
#define IDS_EXPIRED 138
#define IDS_LABEL_LEFT 140
#define IDS_NOTIFY_RIGHT_KEY 143
#define IDS_NOTIFY_HTML 144
#define IDS_NOTIFY_TITLE 149
#define IDS_LEFT_DAY_HOUR 157    // one day or less, one hour or less
#define IDS_LEFT_DAYS_HOUR 158   // days, one hour or less
#define IDS_LEFT_DAY_HOURS 159   // one day or less, hours
#define IDS_LEFT_DAYS_HOURS 161  // days and hours
#define IDS_LEFT_MINUTES 163     // under an hour: 0 and the minutes

// Soft-key commands of the update-failure notification.
#define ID_NOTIFY_LEFT_KEY 1289
#define ID_NOTIFY_RIGHT_KEY 1290
