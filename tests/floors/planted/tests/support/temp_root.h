// A test fixture: of the tree, but of no floor.
#pragma once
