#pragma once
// The whole JSON toolkit: strict cursor, records, generic trees and the writer.
#include "core/json/json_cursor.hpp"
#include "core/json/json_record.hpp"
#include "core/json/json_value.hpp"
#include "core/json/json_writer.hpp"
