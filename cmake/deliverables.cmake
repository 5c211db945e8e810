# The fourteen deliverables, one row each.
#
#   pt_deliverable(<name> <class> SOURCES ... LAYERS ... VARIANT ... [DEFINES ...])

macro(pt_deliverable name class)
  pt_add_deliverable(NAME ${name} CLASS ${class} ${ARGN})
endmacro()

pt_deliverable(sam1_orbe Cpsam0
  SOURCES cards/psam/android_pt_Cpsam.cpp LAYERS atc packet icov VARIANT default
  DEFINES PSAM_MODULE=8)
pt_deliverable(sam2_orbe Cpsam1
  SOURCES cards/psam/android_pt_Cpsam.cpp LAYERS atc packet icov VARIANT default
  DEFINES PSAM_MODULE=9)
pt_deliverable(iccard_orbe Ciccard
  SOURCES cards/iccard/android_pt_Ciccard.cpp cards/iccard/iccard_slot.cpp
  LAYERS atc packet icov VARIANT default)
pt_deliverable(iccardemv_orbe CiccardEMV
  SOURCES cards/iccard/android_pt_CiccardEMV.cpp cards/iccard/iccard_slot.cpp
  LAYERS atc packet icov VARIANT default)
pt_deliverable(nfc_orbe Cnfc
  SOURCES cards/contactless/android_pt_Cnfc.cpp cards/contactless/android_pt_Cmifare.cpp
  LAYERS atc packet icov VARIANT default)
pt_deliverable(mifare_orbe Cmifare
  SOURCES cards/contactless/android_pt_Cmifare.cpp LAYERS atc packet icov VARIANT default)
pt_deliverable(printer_orbe Cprinter
  SOURCES printer/android_pt_Cprinter.cpp LAYERS atc packet icov VARIANT printer)
pt_deliverable(msr_orbe Cmsr
  SOURCES msr/android_pt_Cmsr.cpp LAYERS atc packet icov VARIANT default)
pt_deliverable(scan_orbe Cscan
  SOURCES scanner/android_pt_Cscan.cpp LAYERS atc packet icov mtgpio VARIANT scanner)
pt_deliverable(minilcd_orbe Cminilcd
  SOURCES display/android_pt_Cminilcd.cpp display/atc.cpp display/packet.cpp
  LAYERS mtgpio VARIANT default)
pt_deliverable(codea_orbe VanAcode
  SOURCES codestore/android_pt_Vancode.cpp LAYERS atc packet icov mtgpio VARIANT default
  DEFINES CODESTORE_WRITE=45 CODESTORE_READ=46)
pt_deliverable(codeb_orbe VanBcode
  SOURCES codestore/android_pt_Vancode.cpp LAYERS atc packet icov mtgpio VARIANT default
  DEFINES CODESTORE_WRITE=47 CODESTORE_READ=48)
pt_deliverable(codec_orbe VanCcode
  SOURCES codestore/android_pt_Vancode.cpp LAYERS atc packet icov mtgpio VARIANT default
  DEFINES CODESTORE_WRITE=49 CODESTORE_READ=50)
pt_deliverable(datapipe_orbe CustomdataPipe
  SOURCES datapipe/android_pt_CustomdataPipe.cpp LAYERS atc packet VARIANT datapipe)
