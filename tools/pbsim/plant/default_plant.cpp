#include "tools/pbsim/plant/default_plant.h"

#include "tools/pbsim/system/file_check.h"

namespace pbsim {

const char* const default_plant_ini = R"(; Two CC stations and three plate slaves.
[CONFIG]
SlaveNum=5
CheckOffLine=1
OffLineDelay=2000

; CC station 1: station numbers 1 and 2
[SLAVE1]
Slave_Type=0
CC_No=1
StartPort_No=1

; Plate slave: station 4, plate 0
[SLAVE2]
Slave_Type=1
StartPort_No=4
Plate_No=0
DI_Num=16
DO_Num=8
AI_Num=4
AO_Num=2
Read_Area=10
Write_Area=6

; Plate slave: station 4, plate 1 (digital only)
[SLAVE3]
Slave_Type=1
StartPort_No=4
Plate_No=1
DI_Num=32
DO_Num=16
AI_Num=0
AO_Num=0
Read_Area=4
Write_Area=2

; CC station 2: station numbers 5 and 6
[SLAVE4]
Slave_Type=0
CC_No=2
StartPort_No=5

; Plate slave: station 7, plate 0 (analog only)
[SLAVE5]
Slave_Type=1
StartPort_No=7
Plate_No=0
DI_Num=0
DO_Num=0
AI_Num=8
AO_Num=4
Read_Area=16
Write_Area=8
)";

const char* const default_plant_toml = R"(# The default plant: two CC stations with several plate types and three
# plate slaves, inputs that move, a few output changes and what to expect.
ini = "ProfibusDrv.ini"
first_station = 1
last_station = 15
duration_s = 15

[[station]]
start_port = 1
cc_no = 1
identity = 0x1201
# Plate index 0 under start_port is the station itself: its analog inputs 0
# to 2 read the station's diagnostics, its outputs 0 and 1 (analog) and 0
# (digital) are the station's command points. The plates begin at 1.
  [[station.plate]]          # host address 1.1
  plate_no = 1
  type = 0x11                # analog inputs
  ai = 8
  [[station.plate]]          # 1.2
  plate_no = 2
  type = 0x21                # digital inputs
  di = 32
  [[station.plate]]          # 1.3
  plate_no = 3
  type = 0x31                # analog outputs
  ao = 4
  [[station.plate]]          # 1.4
  plate_no = 4
  type = 0x41                # digital outputs
  do = 16
  [[station.plate]]          # 2.0: plates 16 and up answer under the second station number
  plate_no = 16
  type = 0x51                # mixed
  ai = 2
  di = 16
  ao = 2
  do = 16

[[station]]
start_port = 5
cc_no = 2
identity = 0x0502
  [[station.plate]]          # 5.1
  plate_no = 1
  type = 0x11
  ai = 4
  [[station.plate]]          # 5.2
  plate_no = 2
  type = 0x61                # digital in and out
  di = 16
  do = 16

[[plate_slave]]
station = 4
plate = 0
ai = 4
di = 16
ao = 2
do = 8

[[plate_slave]]
station = 4
plate = 1

[[plate_slave]]
station = 7
plate = 0

[[input]]
point = "1.1.ai0"
wave = "ramp"
from = 0
to = 4000
period_ms = 10000

[[input]]
point = "1.1.ai1"
value = 1234

[[input]]
point = "1.1.ai2"
wave = "random"
min = 0
max = 4095
every_ms = 500

[[input]]
point = "1.2.di0"
wave = "square"
period_ms = 2000

[[input]]
point = "1.2.di5"
value = 1

[[input]]
point = "2.0.ai0"
value = 777

[[input]]
point = "4.0.ai0"
wave = "ramp"
from = 100
to = 900
period_ms = 4000

[[input]]
point = "4.0.ai3"
value = 42

[[input]]
point = "4.0.di0"
wave = "square"
period_ms = 1000

[[input]]
point = "4.1.di17"
value = 1

[[input]]
point = "5.1.ai0"
wave = "square"
low = 200
high = 1000
period_ms = 3000

[[input]]
point = "5.2.di2"
value = 1

[[input]]
point = "7.0.ai7"
wave = "random"
min = 500
max = 600
every_ms = 250

[[action]]
at_ms = 10000
set = "4.0.ao0"
value = 1000

[[action]]
at_ms = 10000
set = "4.0.do3"
value = 1

[[action]]
at_ms = 10500
set = "1.3.ao0"
value = 2000

[[action]]
at_ms = 10500
set = "1.4.do5"
value = 1

[[action]]
at_ms = 11000
set = "2.0.ao1"
value = 300

[[action]]
at_ms = 11000
set = "5.2.do0"
value = 1

[[action]]
at_ms = 12000
set = "7.0.ao2"
value = 55

[[expect]]
station = 1
state = "online"
by_ms = 10000

[[expect]]
station = 5
state = "online"
by_ms = 10000

[[expect]]
alive = true
by_ms = 10000

[[expect]]
mask = 4
set = true
by_ms = 10000

[[expect]]
point = "1.1.ai1"
value = 1234
by_ms = 10000

[[expect]]
point = "4.0.ai3"
value = 42
at_ms = 12000

[[expect]]
point = "1.3.ao0"
value = 2000
by_ms = 12000
)";

namespace {

bool WriteFile(const std::filesystem::path& path, const char* text, std::string& error) {
  const auto reason = WriteWholeFile(path, text);
  if (reason) error = path.string() + ": " + *reason;
  return !reason;
}

}  // namespace

bool WriteDefaultPlant(const std::filesystem::path& directory, std::string& error) {
  return WriteFile(directory / "plant.toml", default_plant_toml, error) &&
         WriteFile(directory / "ProfibusDrv.ini", default_plant_ini, error);
}

}  // namespace pbsim
