#pragma once
// Everything a game uses of the Kelo SDK. The GTK backend's calls are in
// kelo/KeloGtk.h (target Kelo::gtk).
#include "kelo/KeloOrderInfo.h"
#include "kelo/KeloSDK.h"
#include "kelo/KeloSdkDelegate.h"
#include "kelo/Log.h"
#include "kelo/SdkThread.h"
#include "kelo/Settings.h"
#include "kelo/Version.h"
