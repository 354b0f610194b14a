#pragma once
// Declarations arrive with their implementation.
