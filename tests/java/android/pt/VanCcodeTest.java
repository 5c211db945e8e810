package android.pt;

/** libcodec_orbe: VanCcode through the JVM, against the emulated store C. */
class VanCcodeTest extends CodeStoreCases {
    VanCcodeTest() {
        super(CodeStore.c());
    }
}
