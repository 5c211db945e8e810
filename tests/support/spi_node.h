// The SPI node's side of the in-process device nodes (see spi_node.cpp); the
// interposed open, close and ioctl of gpio_node.cpp call these.
#ifndef PT_TESTS_SPI_NODE_H
#define PT_TESTS_SPI_NODE_H

namespace pttest::spi {

// True when `path` is /dev/spiminilcd and a panel is served in the process.
bool Claims(const char* path);
// Opens the node: a descriptor of its own, or -1 with ENOENT while the panel
// says the node is missing.
int Open(int (*real)(const char*, int, ...));
bool Owns(int fd);
void Forget(int fd);
int Ioctl(unsigned long request, unsigned long arg);

}  // namespace pttest::spi

#endif
