/*
 * SlotLayout.c: the vtable slot of every method that another component calls by position,
 * checked when the tests are compiled. Clients and components built elsewhere reach these
 * methods by slot number, so a method moved in KelvoSrv.idl must fail the build here.
 * Compiled as C, where the generated header exposes each interface's vtable as a struct.
 */
#include <stddef.h>

#include "KelvoSrv.h"

/* Turns each expected slot into a compile-time assertion, so there is nothing to run: the build
   stops when a vtable shifts. A slot is compared as a byte offset; slot 7 lies at byte 56 with
   8-byte pointers and at 28 with 4-byte ones. Slots 0 to 2 belong to IUnknown, so an interface's
   own methods start at 3. A method added after the last one listed for an interface goes
   unnoticed. */
#define SLOT(vtbl, method, n) \
    _Static_assert(offsetof(vtbl, method) == (n) * sizeof(void*), #vtbl "::" #method " must be slot " #n)

SLOT(IKelvoTaskInfoExVtbl, GetMonitor, 3);
SLOT(IKelvoTaskInfoExVtbl, SetMonitor, 4);
SLOT(IKelvoTaskInfoExVtbl, GetAction, 5);
SLOT(IKelvoTaskInfoExVtbl, SetAction, 6);
SLOT(IKelvoTaskInfoExVtbl, GetData, 7);
SLOT(IKelvoTaskInfoExVtbl, SetData, 8);
SLOT(IKelvoTaskInfoExVtbl, Start, 9);
SLOT(IKelvoTaskInfoExVtbl, Stop, 10);
SLOT(IKelvoTaskInfoExVtbl, Load, 11);
SLOT(IKelvoTaskInfoExVtbl, Save, 12);
/* The extended interface continues where IKelvoTaskInfo ends, at slot 12, so a method added to the
   base would shift this one and those after it. */
SLOT(IKelvoTaskInfoExVtbl, GetTaskID, 13);
SLOT(IKelvoTaskInfoExVtbl, GetFlags, 14);
SLOT(IKelvoTaskInfoExVtbl, SetFlags, 15);
SLOT(IKelvoTaskInfoExVtbl, GetState, 16);
SLOT(IKelvoTaskInfoExVtbl, SetState, 17);
SLOT(IKelvoTaskInfoExVtbl, GetMonitorProperty, 18);
SLOT(IKelvoTaskInfoExVtbl, SetMonitorProperty, 19);
SLOT(IKelvoTaskInfoExVtbl, GetActionProperty, 20);
SLOT(IKelvoTaskInfoExVtbl, SetActionProperty, 21);
SLOT(IKelvoTaskInfoExVtbl, GetGuid, 22);
SLOT(IKelvoTaskInfoExVtbl, SetGuid, 23);

SLOT(IKelvoTaskActVtbl, OnData, 3);
SLOT(IKelvoTaskActVtbl, OnStatus, 4);

SLOT(IKelvoTaskManagerVtbl, CreateTask, 3);
SLOT(IKelvoTaskManagerVtbl, CreateTaskEx, 4);
SLOT(IKelvoTaskManagerVtbl, DeleteTask, 5);
SLOT(IKelvoTaskManagerVtbl, EnumTasks, 6);
SLOT(IKelvoTaskManagerVtbl, EnumTasksEx, 7);
SLOT(IKelvoTaskManagerVtbl, GetTaskInfo, 8);
SLOT(IKelvoTaskManagerVtbl, GetTask, 9);

SLOT(IKelvoServerVtbl, GetVersion, 3);
SLOT(IKelvoServerVtbl, GetMachineTaskManager, 4);
SLOT(IKelvoServerVtbl, GetWindow, 5);
SLOT(IKelvoServerVtbl, AddClient, 6);
SLOT(IKelvoServerVtbl, RemoveClient, 7);
/* Slots 8 and 9 have no assertion of their own, but this one still fails if the number of methods
   between RemoveClient and Shutdown changes. */
SLOT(IKelvoServerVtbl, Shutdown, 10);

SLOT(IKelvoSystemTrayVtbl, ShowIcon, 3);
SLOT(IKelvoSystemTrayVtbl, HideIcon, 4);
SLOT(IKelvoSystemTrayVtbl, SetBalloon, 5);
SLOT(IKelvoSystemTrayVtbl, ClearBalloon, 7);
SLOT(IKelvoSystemTrayVtbl, Reserved5, 11);

SLOT(IKelvoTaskNotifyVtbl, NotifyData, 3);
SLOT(IKelvoTaskNotifyVtbl, NotifyStatus, 4);

SLOT(IKelvoCustomActionVtbl, Initialize, 3);
SLOT(IKelvoCustomActionVtbl, Terminate, 4);
SLOT(IKelvoCustomActionVtbl, GetBlock, 5);
SLOT(IKelvoCustomActionVtbl, SetBlock, 6);
SLOT(IKelvoCustomActionVtbl, OnData, 7);
SLOT(IKelvoCustomActionVtbl, OnStatus, 8);

SLOT(IKelvoCustomMonitorVtbl, Initialize, 3);
SLOT(IKelvoCustomMonitorVtbl, Terminate, 4);
SLOT(IKelvoCustomMonitorVtbl, GetBlock, 5);
SLOT(IKelvoCustomMonitorVtbl, SetBlock, 6);
SLOT(IKelvoCustomMonitorVtbl, Start, 7);
SLOT(IKelvoCustomMonitorVtbl, Stop, 8);
SLOT(IKelvoCustomMonitorVtbl, GetData, 9);
SLOT(IKelvoCustomMonitorVtbl, SetData, 10);
SLOT(IKelvoCustomMonitorVtbl, OpenPoll, 13);
SLOT(IKelvoCustomMonitorVtbl, Poll, 14);
SLOT(IKelvoCustomMonitorVtbl, ClosePoll, 15);

/* Slot 19 leaves 16 slots between IUnknown and this method, so adding or removing one of them
   shows up here. */
SLOT(IKelvoCustomScheduleVtbl, SetSchedule, 19);
SLOT(IKelvoCustomScheduleVtbl, BeforePoll, 21);

/* Only the total is checked; two fields of equal size could swap places unnoticed. */
_Static_assert(sizeof(KelvoPollSchedule) == 16, "the schedule is 16 bytes on the wire and in memory");
