package android.pt;

/** libcodea_orbe: VanAcode through the JVM, against the emulated store A. */
class VanAcodeTest extends CodeStoreCases {
    VanAcodeTest() {
        super(CodeStore.a());
    }
}
