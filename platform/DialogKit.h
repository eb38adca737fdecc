#pragma once

// The small widget kit every dialog of the client is drawn with: windows,
// labels, buttons, single-line text fields, images, two-column tables in a
// scroll view and multi-line text views, rendered with SDL2 and SDL2_ttf.
#include "DialogButton.h"
#include "DialogControl.h"
#include "DialogFonts.h"
#include "DialogImage.h"
#include "DialogLabel.h"
#include "DialogPainter.h"
#include "DialogRect.h"
#include "DialogTable.h"
#include "DialogTextField.h"
#include "DialogTextView.h"
#include "DialogWindow.h"
