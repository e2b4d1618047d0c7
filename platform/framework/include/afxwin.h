// The application framework: objects, message maps, windows, drawing
// objects, applications and threads, documents, frames and views, dialogs
// and controls.
//
// Handlers in message maps are named with the class: ON_COMMAND(ID,
// &CMyView::OnThing). A window object receives its messages once it is
// created through the framework or subclassed; other windows are wrapped
// in temporary objects (FromHandle) that live until the window goes.
#pragma once

// Each area has its own header; programs include this one.

#include "afxbase.h"
#include "afxmsg.h"
#include "afxgdi.h"
#include "afxwnd.h"
#include "afxapp.h"
#include "afxdoc.h"
#include "afxdialog.h"
