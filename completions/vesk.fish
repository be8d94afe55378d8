# fish completion for vesk. Task numbers come from vesk-complete, which
# reads ~/.vesk/tasks.json and nothing else: running vesk to list them would
# archive tasks and start the reminder daemon.

# Prints "NUMBER<TAB>NAME" for each task number that starts with the token
# being completed (every one when none does), names shown safely and cut
# short; bare numbers when there are too many to read through; nothing when
# there is no readable task file.
function __vesk_tasks
    set -l helper '@VESK_COMPLETE@'
    test -x $helper; or return 0
    $helper fish (commandline -ct) 2>/dev/null
end

complete -c vesk -f
# The task numbers come without the option's description: fish would
# otherwise copy it to every number that has none of its own. The option's
# own entry, given after, keeps it for the option.
complete -c vesk -o c -x -a '(__vesk_tasks)'
complete -c vesk -o r -x -a '(__vesk_tasks)'
complete -c vesk -o u -x -a '(__vesk_tasks)'
complete -c vesk -o a -x -d 'Add a task'
complete -c vesk -o c -x -d 'Complete task by ID'
complete -c vesk -o l -d 'List all tasks'
complete -c vesk -o p -x -a '1\tHigh 2\tMedium 3\tLow' -d 'Set priority (1=High, 2=Medium, 3=Low)'
complete -c vesk -o r -x -d 'Remove task by ID'
complete -c vesk -o s -d 'Display summary of task completion'
complete -c vesk -o t -d 'Display tasks in table view'
complete -c vesk -o u -x -d 'Update task priority by ID'
complete -c vesk -o v -d 'View archived tasks'
