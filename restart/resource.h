/*
 * Numbers the icon that Form1's window class loads.
 */
#pragma once
#define IDI_OMBREL 101
