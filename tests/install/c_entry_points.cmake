# Every function with C linkage that the library exports (tracker_c.h):
# the export checks and the .def check of both trees read this list.
set(GAT_C_ENTRY_POINTS
  GetGAInstance
  DestroyGAInstance
  GAPostThreadCallback
  GAGetVersion
  GAIsEnabled
  GASetEnabled
  GATrackAppView
  GASetModulePath
  GASuppressKeepAlive
  GASetAuxiliaryFlag
  GATrackEvent
  GATrackPageView
  GATrackPurchase
  GASetProductTrackingName
  GATrackException
  GARegisterInstall
  GAUnregisterInstall
)
