#pragma once
// Board bring-up.

// Core, memory protection, clocks, buses, DMA, pins, OS hooks, early SPI and I2C, RTC, persistent store
// and device identity; runs in `main` before the scheduler.
void zeli_hal_init_early(void);
// Clock tree, serial console control, persistent store's late step, SD/MMC host, random numbers, RTC,
// interrupts, flash, SPI, I2C, USB and audio; runs on the "Init" thread.
void zeli_hal_init(void);
// Undoes the early steps before a jump to the chip's bootloader.
void zeli_hal_deinit_early(void);
