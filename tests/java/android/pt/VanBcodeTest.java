package android.pt;

/** libcodeb_orbe: VanBcode through the JVM, against the emulated store B. */
class VanBcodeTest extends CodeStoreCases {
    VanBcodeTest() {
        super(CodeStore.b());
    }
}
